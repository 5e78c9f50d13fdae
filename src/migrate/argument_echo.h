#pragma once

#include <span>
#include <string>

#include "argument_row.h"
#include "parsed_arguments.h"

namespace migrate {
// Every argument as "name=value", in registration order and separated by
// spaces: a text quoted as JSON, a password or bearer value masked, a URL's
// password redacted, an option not given "(not given)". Which values are
// secrets and which URLs, `rows` say: those the command is registered with.
std::string masked_arguments(const ParsedArguments& args, std::span<const ArgumentRow> rows);
// "Arguments: " and the masked arguments: the line a migration begins with.
std::string echo_line(const std::string& masked_arguments);
}  // namespace migrate
