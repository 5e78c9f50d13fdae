#pragma once

#include <string>

#include "parsed_arguments.h"

namespace migrate {
// Migrates the tag definition index, then the annotation indices, then the
// data indices from a version 2 to a version 3 instance.
void migrate(const ParsedArguments& args);
}  // namespace migrate
