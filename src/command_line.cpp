/*
 * Turns the subcommand table into a CLI11 parser, reads the parse result back as typed values and
 * calls the chosen handler. Registration keeps, beside each CLI11 option, the name, kind and
 * default needed to read it later, and attaches the checks that the later conversion relies on.
 * The order is fixed: parse, find the subcommand, copy its values, mask the secrets in argv, call
 * the handler. A refused command line instead prints help and an error to stderr and yields 2.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string_view>

#include "client/url.h"
#include "near_miss.h"

namespace {

// The map is shared, not copied, because the formatter is installed while it is still empty:
// SubcommandGroup::add fills it afterwards, and help printed later sees those entries. A
// subcommand missing from the map shows its description.
class SummaryFormatter : public CLI::Formatter {
 public:
  explicit SummaryFormatter(std::shared_ptr<std::map<const CLI::App*, std::string>> summaries)
      : m_summaries(std::move(summaries)) {}

  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    auto it = m_summaries->find(sub);
    CLI::detail::format_help(out, sub->get_display_name(true),
                             it == m_summaries->end() ? sub->get_description() : it->second, get_column_width());
    return out.str();
  }

 private:
  std::shared_ptr<std::map<const CLI::App*, std::string>> m_summaries;
};

// Accepts the text only if from_chars consumes all of it: "1.5" stops at the dot and is refused,
// as are an empty string, a leading space or '+', and a number outside long long.
std::optional<long long> parse_whole(const std::string& text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_real(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan" as numbers, so the finite test is what refuses them.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// CLI11 takes an empty return as a pass and other text as the message of a ValidationError.
const CLI::Validator k_whole_number(
    [](std::string& text) { return parse_whole(text) ? std::string() : "'" + text + "' is not a whole number"; }, "");

// CLI11 stores "true" for a bare flag and the text after '=' for --flag=VALUE.
const CLI::Validator k_flag_value(
    [](std::string& text) {
      return parse_flag_value(text) ? std::string()
                                    : "'" + text + "' is not a flag value (true/false, yes/no, on/off, 1/0)";
    },
    "");

const CLI::Validator k_real_number(
    [](std::string& text) { return parse_real(text) ? std::string() : "'" + text + "' is not a real number"; }, "");

// Whole and real are unwrapped without a test, so the text must already have passed k_whole_number
// or k_real_number, which add_cli_option attaches to those kinds. Unchecked text could dereference
// an empty optional.
ArgumentValue convert(ArgumentKind kind, const std::string& text) {
  switch (kind) {
    case ArgumentKind::whole: return *parse_whole(text);
    case ArgumentKind::real: return *parse_real(text);
    case ArgumentKind::flag: return parse_flag_value(text).value_or(true);
    case ArgumentKind::text:
    case ArgumentKind::positional: break;
  }
  return text;
}

bool is_secret_option(std::string_view name) {
  const ArgumentRow* row = find_argument_row(std::string(name));
  return row != nullptr && row->secret;
}

void fill(char* text, size_t from, size_t to) { std::fill(text + from, text + to, 'x'); }

CLI::Option* add_cli_option(CLI::App& app, const ArgumentRow& row) {
  if (row.kind == ArgumentKind::flag) return app.add_flag(row.flags, row.help)->check(k_flag_value);
  CLI::Option* option = app.add_option(row.flags, row.help);
  if (row.kind == ArgumentKind::positional) return option->required();
  option->type_name(value_placeholder(row.kind));
  if (row.kind == ArgumentKind::whole) option->check(k_whole_number);
  if (row.kind == ArgumentKind::real) option->check(k_real_number);
  return option;
}

void add_argument(Subcommand& sub, const ArgumentRow& row) {
  sub.arguments.push_back({row.name, row.kind, row.default_value, add_cli_option(*sub.app, row)});
}

}  // namespace

std::optional<bool> parse_flag_value(const std::string& text) {
  std::string lower = text;
  // The cast matters where char is signed: std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  return std::nullopt;
}

void hide_secret_arguments(int argc, char** argv) {
  bool options_ended = false;  // after "--" every word is a positional
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && arg.rfind("--", 0) == 0) {
      size_t equals = arg.find('=');
      // The name is looked up without its dashes. In "--basic_password=pw1" the '=' is at 16, so
      // the name is the 14 characters from index 2, and the range 17 to 20 is overwritten.
      if (is_secret_option(arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2))) {
        if (equals != std::string_view::npos) {
          fill(argv[i], equals + 1, arg.size());
        } else if (i + 1 < argc) {
          // The next word is the value even if it starts with "--"; advancing i keeps it from
          // being examined as an option itself.
          ++i;
          fill(argv[i], 0, std::strlen(argv[i]));
        }
        continue;
      }
    }
    // Positionals, single-dash words and long options not marked secret all get here, so a URL
    // password is masked in them too.
    for (auto span : url_password_spans(arg)) fill(argv[i], span.first, span.second);
  }
}

SubcommandGroup::SubcommandGroup(CLI::App& root)
    : m_root(root), m_summaries(std::make_shared<std::map<const CLI::App*, std::string>>()) {
  m_root.formatter(std::make_shared<SummaryFormatter>(m_summaries));
  m_root.require_subcommand(1);
}

Subcommand& SubcommandGroup::add(const SubcommandRow& row) {
  CLI::App* app = m_root.add_subcommand(row.name, row.description);
  app->group("subcommands");
  app->footer("");  // CLI11 copies the root's footer (its epilog) into each subcommand: only the root shows it
  if (!row.alias.empty()) app->alias(row.alias);
  (*m_summaries)[app] = row.summary;
  // A deque keeps references to its elements valid when more are pushed at the end, so the one
  // returned for this row survives the next add.
  m_subcommands.push_back(Subcommand{app, row.handler, {}});
  Subcommand& sub = m_subcommands.back();
  for (const auto& argument : all_arguments(row)) add_argument(sub, argument);
  return sub;
}

const Subcommand* SubcommandGroup::chosen() const {
  for (const auto& sub : m_subcommands)
    if (sub.app->parsed()) return &sub;
  return nullptr;
}

// root is declared before group and so is built first, which the reference held by group depends
// on.
ToolCommandLine::ToolCommandLine()
    : root(std::make_unique<CLI::App>(k_program_description, k_program_name)), group(*root) {
  root->footer(k_program_footer);
  for (const auto& row : subcommand_table()) group.add(row);
}

ToolCommandLine::~ToolCommandLine() = default;

ParsedArguments collect_arguments(const Subcommand& sub) {
  ParsedArguments parsed;
  for (const auto& arg : sub.arguments) {
    // An option that was not typed is still set, with its default or with no value, so the record
    // holds the name either way.
    if (arg.option->count() == 0) {
      parsed.set(arg.name, arg.default_value);
      continue;
    }
    const auto& results = arg.option->results();
    // The last result counts: "--aliases --aliases=no" stores "true" and "no", and "no" is
    // converted.
    parsed.set(arg.name, convert(arg.kind, results.empty() ? std::string() : results.back()));
  }
  return parsed;
}

namespace {

std::vector<std::string> subcommand_names(const CLI::App& root) {
  std::vector<std::string> names;
  for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
    for (const auto& alias : sub->get_aliases()) names.push_back(alias);
  }
  return names;
}

std::vector<std::string> long_option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options())
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
  return names;
}

// The words the parser left over, in the order they were typed: CLI11 keeps
// them in the reverse order of its parse.
std::vector<std::string> in_typed_order(std::vector<std::string> words, int argc, char** argv) {
  auto typed_at = [&](const std::string& word) {
    for (int i = 1; i < argc; ++i)
      if (word == argv[i]) return i;
    // argc lies past every real index, so a word not found in argv sorts to the end. Repeated
    // words share the index of their first occurrence, and the stable sort leaves them in place.
    return argc;
  };
  std::stable_sort(words.begin(), words.end(),
                   [&](const std::string& a, const std::string& b) { return typed_at(a) < typed_at(b); });
  return words;
}

// The root takes no option but help. A --version before the subcommand asks
// for the tool's own version, which the tool does not print: the error says
// where it is shown instead.
bool asks_for_tool_version(const CLI::App& root) {
  const std::vector<std::string> words = root.remaining();
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& word) { return word == "--version" || word.rfind("--version=", 0) == 0; });
}

const char* const k_no_tool_version =
    "The following argument was not expected: --version: the tool has no option that prints its own version; "
    "every --report file, the man page (man morvane_tool) and the package (dpkg -s morvane-tool) show it";

// A word that names no subcommand is left over as an extra argument; an
// option the subcommand does not take too. Either may be a slip of the
// keyboard: the error then says what was probably meant.
std::string usage_message(const CLI::App& root, const Subcommand* sub, const CLI::ParseError& e, int argc,
                          char** argv) {
  // Comes first because a lone --version also lacks a subcommand, and the text of that error would
  // be shown otherwise.
  if (asks_for_tool_version(root)) return k_no_tool_version;
  if (!sub && !root.remaining().empty() && root.remaining().front().rfind('-', 0) != 0) {
    std::string word = root.remaining().front();
    auto meant = nearest_word(word, subcommand_names(root));
    return "Unknown subcommand '" + word + "'" + (meant ? ": did you mean '" + *meant + "'?" : "");
  }
  if (!sub || dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) return e.what();
  std::vector<std::string> extras = in_typed_order(sub->app->remaining(), argc, argv);
  std::string message =
      extras.size() == 1 ? "The following argument was not expected:" : "The following arguments were not expected:";
  for (const auto& word : extras) message += " " + word;
  for (const auto& word : extras) {
    if (word.rfind("--", 0) != 0) continue;
    // Only the part before '=' is compared, so "--versoin=2" is looked up as "--versoin". The
    // first word with a near match ends the search.
    if (auto meant = nearest_word(word.substr(0, word.find('=')), long_option_names(*sub->app)))
      return message + ": did you mean '" + *meant + "'?";
  }
  return message;
}

int report_usage_error(const CLI::App& root, const SubcommandGroup& group, const CLI::ParseError& e, int argc,
                       char** argv) {
  const Subcommand* sub = group.chosen();
  std::string message = usage_message(root, sub, e, argc, argv);
  std::cout.flush();
  // The usage first, the error last, where the eye lands once the help has
  // scrolled by.
  std::cerr << (sub ? sub->app->help(root.get_name()) : root.help()) << "\n"
            << root.get_name() << ": error: " << message << std::endl;
  return 2;
}

}  // namespace

int parse_and_dispatch(CLI::App& root, const SubcommandGroup& group, int argc, char** argv) {
  // The help exceptions derive from ParseError, so their handlers must stand before its own;
  // otherwise a request for help would be reported as a usage error.
  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return root.exit(e);
  } catch (const CLI::ParseError& e) {
    return report_usage_error(root, group, e, argc, argv);
  }
  const Subcommand* sub = group.chosen();
  ParsedArguments arguments = collect_arguments(*sub);
  hide_secret_arguments(argc, argv);  // the values are copied: `ps` need not show them for the rest of the run
  sub->handler(arguments);
  return 0;
}
