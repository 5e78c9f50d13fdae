// The `delete` command.
#pragma once

#include <string>

#include "commands/server_options.h"
#include "parsed_arguments.h"

namespace commands::delete_indices {
// Lists the indices matching the filter, asks, and deletes by the filter on yes.
void delete_indices(const ParsedArguments& args);

struct DeleteOptions {
  ServerOptions server;
  std::string filter;
};

// The options delete reads, once, where it starts.
DeleteOptions read_options(const ParsedArguments& args);
}  // namespace commands::delete_indices
