#pragma once

#include "command_line.h"

namespace commands::read_speed_test {
Subcommand& parser_init(SubcommandGroup& subparsers);
// Reads every document of every data index behind one progress display.
void read_test(const ParsedArguments& args);
}  // namespace commands::read_speed_test
