#pragma once

#include "command_line.h"

namespace commands::info {
Subcommand& parser_init(SubcommandGroup& subparsers);
// Prints the server's information document whole, as one line of JSON.
void info(const ParsedArguments& args);
}  // namespace commands::info
