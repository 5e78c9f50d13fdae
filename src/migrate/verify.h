#pragma once

#include "command_line.h"

namespace migrate {
Subcommand& verify_parser_init(SubcommandGroup& subparsers);
// Compares a migrated historian with its source without changing either
// server: one line per index, then a summary; a RunFailure when any index
// differs.
void verify(const ParsedArguments& args);
}  // namespace migrate
