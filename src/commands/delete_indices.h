// The `delete` command.
#pragma once

#include "parsed_arguments.h"

namespace commands::delete_indices {
// Lists the indices matching the filter, asks, and deletes by the filter on yes.
void delete_indices(const ParsedArguments& args);
}  // namespace commands::delete_indices
