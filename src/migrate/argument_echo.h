#pragma once

#include <string>

#include "parsed_arguments.h"

namespace migrate {
// Every argument as "name=value", in registration order and separated by
// spaces: a text quoted as JSON, a password or bearer value masked, a URL's
// password redacted, an option not given "(not given)".
std::string masked_arguments(const ParsedArguments& args);
// "Arguments: " and the masked arguments: the line a migration begins with.
std::string echo_line(const ParsedArguments& args);
}  // namespace migrate
