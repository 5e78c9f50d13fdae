#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

// One argument of a subcommand as data. It includes nothing of the project,
// so that the layers below the command line (the client's connection
// options, the migration's arguments) can declare their rows without the
// command table.

// A value that parsing one command line gave an argument: text, whole number,
// real number or flag. The same type as parsed_arguments.h declares: a
// mismatch between the two fails to compile wherever both are included.
using ArgumentValue = std::variant<std::string, long long, double, bool>;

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

// The row among `rows` of the argument held under `name`, or nullptr when
// none is.
const ArgumentRow* find_argument_row(std::span<const ArgumentRow> rows, const std::string& name);
