// The `get_setting` and `set_setting` commands.
#pragma once

#include "parsed_arguments.h"

namespace commands::index_settings {
// Prints "<index> <value>" for every matching index, sorted by name.
void get_setting(const ParsedArguments& args);
// Lists the matching indices, asks, and sets the value by the filter on yes.
void set_setting(const ParsedArguments& args);
}  // namespace commands::index_settings
