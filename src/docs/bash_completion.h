#pragma once

#include <string>
#include <vector>

#include "subcommand_table.h"

// A bash completion script for the tool: subcommands and their aliases
// first, then each subcommand's options; nothing is offered for an option's
// value or a positional, which are URLs and index names.
std::string bash_completion(const std::vector<SubcommandRow>& table);
