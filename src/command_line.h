#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parsed_arguments.h"

// CLI11 is heavy to compile: only the files that build or parse the command
// line include it.
namespace CLI {
class App;
class Option;
}  // namespace CLI

using Handler = void (*)(const ParsedArguments&);

enum class ArgumentKind { text, whole, real, flag };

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

  Subcommand& add(const std::string& name, const std::string& alias, const std::string& description,
                  const std::string& summary);
  // The subcommand the parse selected, or nullptr.
  const Subcommand* chosen() const;

 private:
  CLI::App& m_root;
  std::deque<Subcommand> m_subcommands;
  std::shared_ptr<std::map<const CLI::App*, std::string>> m_summaries;
};

void add_positional(Subcommand& sub, const std::string& name, const std::string& help);
// `flags` is CLI11's spelling, e.g. "-f,--filter"; the value is stored under `name`.
void add_text_option(Subcommand& sub, const std::string& flags, const std::string& name,
                     std::optional<std::string> default_value, const std::string& help);
void add_whole_option(Subcommand& sub, const std::string& flags, const std::string& name,
                      std::optional<long long> default_value, const std::string& help);
void add_real_option(Subcommand& sub, const std::string& flags, const std::string& name,
                     const std::string& help);
void add_flag(Subcommand& sub, const std::string& flags, const std::string& name, const std::string& help);
void set_handler(Subcommand& sub, Handler handler);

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

// Parses argv against the root command and runs the chosen handler. Returns
// the exit status for help (0) and usage errors (2); a RunFailure passes out.
int parse_and_dispatch(CLI::App& root, const SubcommandGroup& group, int argc, char** argv);
