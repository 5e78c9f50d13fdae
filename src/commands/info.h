// The `info` command.
#pragma once

#include "parsed_arguments.h"

namespace commands::info {
// Prints the server's information document whole, as one line of JSON.
void info(const ParsedArguments& args);
}  // namespace commands::info
