// The `read_test` command.
#pragma once

#include <string>

#include "commands/server_options.h"
#include "parsed_arguments.h"

namespace commands::read_speed {
// Reads every document of every data index behind one progress display.
void read_test(const ParsedArguments& args);

struct ReadTestOptions {
  ServerOptions server;
  std::string data_index_name;
};

// The options read_test reads, once, where it starts.
ReadTestOptions read_options(const ParsedArguments& args);
}  // namespace commands::read_speed
