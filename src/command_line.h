#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parsed_arguments.h"
#include "subcommand_table.h"

// CLI11 is heavy to compile: only the files that build or parse the command
// line include it.
namespace CLI {
class App;
class Option;
}  // namespace CLI

// One argument as registered: how to read its value back after the parse.
struct ArgumentDecl {
  std::string name;
  ArgumentKind kind;
  std::optional<ArgumentValue> default_value;
  CLI::Option* option;
};

struct Subcommand {
  CLI::App* app;
  Handler handler = nullptr;
  std::vector<ArgumentDecl> arguments;
};

// The root command's one group of subcommands, titled "subcommands". Each
// subcommand shows its summary in the root help and its description at the
// head of its own help.
class SubcommandGroup {
 public:
  explicit SubcommandGroup(CLI::App& root);

  // Registers the row's subcommand and every argument of it, in help order.
  Subcommand& add(const SubcommandRow& row);
  // The subcommand the parse selected, or nullptr.
  const Subcommand* chosen() const;

 private:
  CLI::App& m_root;
  std::deque<Subcommand> m_subcommands;
  std::shared_ptr<std::map<const CLI::App*, std::string>> m_summaries;
};

// The parsed arguments of a subcommand after a successful parse.
ParsedArguments collect_arguments(const Subcommand& sub);

// The value a flag was given: a bare flag, true/yes/on/1 are true,
// false/no/off/0 false (any case); anything else is std::nullopt.
std::optional<bool> parse_flag_value(const std::string& text);

// Overwrites with 'x', in the process's own argument memory (what `ps` and
// /proc/<pid>/cmdline show), the values of every --...basic_password and
// --...bearer_auth option (as "--opt VALUE" or "--opt=VALUE") and the
// password of every URL's user info. The lengths stay.
void hide_secret_arguments(int argc, char** argv);

// The tool's root command with every subcommand of the table registered.
struct ToolCommandLine {
  ToolCommandLine();
  ~ToolCommandLine();

  std::unique_ptr<CLI::App> root;
  SubcommandGroup group;
};

// Parses argv against the root command and runs the chosen handler. Returns
// the exit status for help (0) and usage errors (2); a RunFailure passes out.
int parse_and_dispatch(CLI::App& root, const SubcommandGroup& group, int argc, char** argv);
