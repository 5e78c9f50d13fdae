#pragma once

#include "command_line.h"

namespace commands::delete_indices {
Subcommand& parser_init(SubcommandGroup& subparsers);
// Lists the indices matching the filter, asks, and deletes by the filter on yes.
void delete_indices(const ParsedArguments& args);
}  // namespace commands::delete_indices
