// The `list` command.
#pragma once

#include <string>

#include "commands/server_options.h"
#include "parsed_arguments.h"

namespace commands::list_indices {
// Prints the matching index names in sorted order, with -a their aliases.
void list_indices(const ParsedArguments& args);

struct ListOptions {
  ServerOptions server;
  std::string filter;
  bool aliases = false;
};

// The options list reads, once, where it starts.
ListOptions read_options(const ParsedArguments& args);
}  // namespace commands::list_indices
