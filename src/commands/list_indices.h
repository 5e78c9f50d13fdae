#pragma once

#include "command_line.h"

namespace commands::list_indices {
Subcommand& parser_init(SubcommandGroup& subparsers);
// Prints the matching index names in sorted order, with -a their aliases.
void list_indices(const ParsedArguments& args);
}  // namespace commands::list_indices
