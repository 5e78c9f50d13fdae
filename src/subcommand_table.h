#pragma once

#include <optional>
#include <string>
#include <vector>

#include "argument_row.h"
#include "parsed_arguments.h"
#include "program_identity.h"

// The command line as data: the parser registers from it, and the man page
// and the bash completion are generated from it, so the three cannot drift.

using Handler = void (*)(const ParsedArguments&);

struct SubcommandRow {
  std::string name;
  std::string alias;        // empty when there is none
  std::string description;  // at the head of the subcommand's own help
  std::string summary;      // beside its name in the root help
  std::vector<ArgumentRow> arguments;
  // The six connection options follow the arguments once per prefix, in order.
  std::vector<std::string> connection_prefixes;
  Handler handler;
};

// Every subcommand, in the order of the root help.
const std::vector<SubcommandRow>& subcommand_table();

// A subcommand's arguments in help order: its own, then the connection
// options under each of its prefixes.
std::vector<ArgumentRow> all_arguments(const SubcommandRow& row);

// The row of the argument held under `name` in any subcommand (the
// connection options under each prefix included), or nullptr: a name means
// the same argument wherever it is registered.
const ArgumentRow* find_argument_row(const std::string& name);

// The spellings of an argument: "-f,--filter" gives {"-f", "--filter"}.
std::vector<std::string> spellings(const ArgumentRow& row);

// True for the kinds that take the next word as their value.
bool takes_value(ArgumentKind kind);

// What the help shows for the value of an option of this kind ("TEXT",
// "INT", "FLOAT"); empty for a positional or a flag.
std::string value_placeholder(ArgumentKind kind);
