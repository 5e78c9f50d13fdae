// The `list` command.
#pragma once

#include "parsed_arguments.h"

namespace commands::list_indices {
// Prints the matching index names in sorted order, with -a their aliases.
void list_indices(const ParsedArguments& args);
}  // namespace commands::list_indices
