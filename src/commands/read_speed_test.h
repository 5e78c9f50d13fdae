// The `read_test` command.
#pragma once

#include "parsed_arguments.h"

namespace commands::read_speed {
// Reads every document of every data index behind one progress display.
void read_test(const ParsedArguments& args);
}  // namespace commands::read_speed
