// The `info` command.
#pragma once

#include "commands/server_options.h"
#include "parsed_arguments.h"

namespace commands::info {
// Prints the server's information document whole, as one line of JSON.
void info(const ParsedArguments& args);

// The options info reads, once, where it starts.
ServerOptions read_options(const ParsedArguments& args);
}  // namespace commands::info
