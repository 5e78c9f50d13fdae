#pragma once

#include "parsed_arguments.h"

namespace migrate {
// Compares a migrated historian with its source without changing either
// server: one line per index, then a summary; a RunFailure when any index
// differs.
void verify(const ParsedArguments& args);
}  // namespace migrate
