// The `get_setting` and `set_setting` commands.
#pragma once

#include <string>

#include "commands/server_options.h"
#include "parsed_arguments.h"

namespace commands::index_settings {
// Prints "<index> <value>" for every matching index, sorted by name.
void get_setting(const ParsedArguments& args);
// Lists the matching indices, asks, and sets the value by the filter on yes.
void set_setting(const ParsedArguments& args);

struct SettingOptions {
  ServerOptions server;
  std::string filter;
  std::string setting;
  std::string value;  // set_setting's alone: empty for get_setting
};

// The options get_setting and set_setting read, once, where they start.
SettingOptions read_get_options(const ParsedArguments& args);
SettingOptions read_set_options(const ParsedArguments& args);
}  // namespace commands::index_settings
