#pragma once

#include <optional>
#include <string>
#include <vector>

#include "parsed_arguments.h"

// The command line as data: the parser registers from it, and the man page
// and the bash completion are generated from it, so the three cannot drift.

using Handler = void (*)(const ParsedArguments&);

// How an argument is given and read: a required positional (text), an option
// with a text, whole or real value, or a flag.
enum class ArgumentKind { positional, text, whole, real, flag };

struct ArgumentRow {
  ArgumentKind kind;
  std::string flags;  // CLI11's spelling, e.g. "-f,--filter"; a positional's own name
  std::string name;   // the name the value is held under in ParsedArguments
  std::optional<ArgumentValue> default_value;
  std::string help;
  bool secret = false;  // a credential: its value goes to the client alone, shown nowhere
  bool url = false;     // a server's URL: shown with any password in it masked
};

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

extern const char* const k_program_name;
extern const char* const k_program_version;  // the project's version, from the build
extern const char* const k_program_description;
extern const char* const k_program_footer;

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
