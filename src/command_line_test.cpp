/*
 * Checks how typed words become the values a handler would receive, and how secrets are masked in
 * argv. The parsing tests build the real command line from the subcommand table, parse a list of
 * words and inspect the record from collect_arguments. A refused line surfaces as a CLI11
 * exception, since parse_and_dispatch, which would catch it, is not called, and no handler runs.
 * The masking tests need no parser and hand hide_secret_arguments writable strings instead.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/delete_indices.h"
#include "commands/index_settings.h"
#include "commands/info.h"
#include "commands/list_indices.h"
#include "commands/read_speed_test.h"
#include "migrate/migrate.h"
#include "verify/verify.h"

namespace {

// The tool's command line, parsed as main parses it.
struct ParsedLine {
  // The pointer that parse returns points into this object, so the ParsedLine must outlive it.
  // Each case builds its own, which keeps one parse out of the next.
  ToolCommandLine line;

  // Parses the arguments after the program name; CLI11 takes them last first.
  const Subcommand* parse(std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());
    line.root->parse(args);
    return line.group.chosen();
  }
};

using Expected = std::vector<std::pair<std::string, std::optional<ArgumentValue>>>;

// The label ends up in the test's name, so gtest needs it unique within the table and made of
// letters, digits and underscores. A name in neither held nor unheld is not checked.
struct ParseCase {
  const char* label;
  std::vector<std::string> argv;
  const char* subcommand;
  Handler handler;
  Expected held;                    // names held, with their value or none
  std::vector<std::string> unheld;  // names the record must not hold
};

// Builds a std::string, the type convert returns for text; a bare char pointer could also convert
// to bool, which is among the expected values too.
ArgumentValue text(const char* value) { return std::string(value); }

class CollectArguments : public testing::TestWithParam<ParseCase> {};

// Selection is checked by the registered name, so typing the alias "ls" expects "list", and by the
// handler pointer, which shows that the right function is attached without calling it.
TEST_P(CollectArguments, HoldsEveryArgumentOfTheChosenSubcommand) {
  const ParseCase& c = GetParam();
  ParsedLine line;
  const Subcommand* sub = line.parse(c.argv);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->app->get_name(), c.subcommand);
  EXPECT_EQ(sub->handler, c.handler);
  ParsedArguments args = collect_arguments(*sub);
  // Two checks per name, because an option left out without a default is held with no value:
  // holds() is true while find() gives std::nullopt. A name the subcommand does not have must fail
  // holds().
  for (const auto& [name, value] : c.held) {
    EXPECT_TRUE(args.holds(name)) << name;
    EXPECT_EQ(args.find(name), value) << name;
  }
  for (const auto& name : c.unheld) EXPECT_FALSE(args.holds(name)) << name;
}

// What these six connection options hold when none is typed. Retry is a flag with the default
// false, so it has a value; the other five have no default.
const Expected k_no_connection_options = {{"request_timeout", std::nullopt}, {"retry_on_timeout", false},
                                          {"max_retries", std::nullopt},     {"basic_username", std::nullopt},
                                          {"basic_password", std::nullopt},  {"bearer_auth", std::nullopt}};

Expected plus(Expected first, const Expected& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The expected type follows the option's kind, not its spelling: "30" for --source_request_timeout
// is the double 30.0, while "10" for -n is 10LL, the long long that parse_whole returns. Zero and
// empty text are values, so --max_retries 0 holds 0LL and --basic_username "" holds an empty
// string, not std::nullopt. Version 4 parses because only its being a whole number is checked
// here. The migrate rows keep source_ and destination_ options apart and show that the names
// without a prefix do not exist there.
INSTANTIATE_TEST_SUITE_P(
    Table, CollectArguments,
    testing::Values(
        ParseCase{"info_defaults",
                  {"info", "http://h"},
                  "info",
                  commands::info::info,
                  plus({{"host", text("http://h")}, {"version", 3LL}}, k_no_connection_options),
                  {"filter", "source_basic_username", "destination_retry_on_timeout"}},
        ParseCase{"info_every_option",
                  {"info", "http://h", "-v", "2", "--request_timeout", "1.5", "--retry_on_timeout", "--max_retries",
                   "0", "--basic_username", "", "--basic_password", "", "--bearer_auth", "t"},
                  "info",
                  commands::info::info,
                  {{"version", 2LL},
                   {"request_timeout", 1.5},
                   {"retry_on_timeout", true},
                   {"max_retries", 0LL},
                   {"basic_username", text("")},
                   {"basic_password", text("")},
                   {"bearer_auth", text("t")}},
                  {}},
        ParseCase{"info_unsupported_version_parses",
                  {"info", "http://h", "--version", "4"},
                  "info",
                  commands::info::info,
                  {{"version", 4LL}},
                  {}},
        ParseCase{"list_defaults",
                  {"list", "http://h"},
                  "list",
                  commands::list_indices::list_indices,
                  plus({{"host", text("http://h")}, {"version", 3LL}, {"filter", text("*")}, {"aliases", false}},
                       k_no_connection_options),
                  {}},
        ParseCase{"ls_alias_selects_list",
                  {"ls", "http://h", "-a", "-f", "x*"},
                  "list",
                  commands::list_indices::list_indices,
                  {{"host", text("http://h")}, {"filter", text("x*")}, {"aliases", true}, {"version", 3LL}},
                  {}},
        ParseCase{"rm_alias_selects_delete",
                  {"rm", "http://h", "x*"},
                  "delete",
                  commands::delete_indices::delete_indices,
                  {{"host", text("http://h")}, {"filter", text("x*")}, {"version", 3LL}},
                  {}},
        ParseCase{"get_alias_selects_get_setting",
                  {"get", "http://h", "index.refresh_interval"},
                  "get_setting",
                  commands::index_settings::get_setting,
                  {{"setting", text("index.refresh_interval")}, {"filter", text("*")}},
                  {"value"}},
        ParseCase{"set_alias_selects_set_setting",
                  {"set", "http://h", "index.number_of_replicas", "1", "-f", "a*"},
                  "set_setting",
                  commands::index_settings::set_setting,
                  {{"setting", text("index.number_of_replicas")}, {"value", text("1")}, {"filter", text("a*")}},
                  {}},
        ParseCase{"read_test",
                  {"read_test", "http://h", "-d", "x.morvane"},
                  "read_test",
                  commands::read_speed::read_test,
                  {{"data_index_name", text("x.morvane")}, {"version", 3LL}},
                  {}},
        ParseCase{"migrate_defaults",
                  {"migrate", "http://a", "http://b"},
                  "migrate",
                  migrate::migrate,
                  {{"source_host", text("http://a")},
                   {"destination_host", text("http://b")},
                   {"tag_index_name", text("edge.morvanetags")},
                   {"annotation_index_name", text("edge.morvaneannotations")},
                   {"data_index_name", text("edge.morvane")},
                   {"new_tag_index_name", std::nullopt},
                   {"skip_data", false},
                   {"skip_tags", false},
                   {"skip_annotations", false},
                   {"source_version", 2LL},
                   {"destination_version", 3LL},
                   {"batch_size", 1024LL},
                   {"number_of_shards", std::nullopt},
                   {"number_of_replicas", std::nullopt},
                   {"source_retry_on_timeout", false},
                   {"destination_retry_on_timeout", false},
                   {"source_basic_username", std::nullopt},
                   {"destination_bearer_auth", std::nullopt}},
                  {"host", "version", "basic_username", "retry_on_timeout"}},
        ParseCase{"migrate_prefixed_options",
                  {"migrate", "http://a", "http://b", "--source_basic_username", "u", "--source_basic_password", "p",
                   "--destination_max_retries", "4", "--destination_retry_on_timeout", "-n", "10", "--skip_tags",
                   "--number_of_replicas", "0", "--source_request_timeout", "30"},
                  "migrate",
                  migrate::migrate,
                  {{"source_basic_username", text("u")},
                   {"source_basic_password", text("p")},
                   {"destination_basic_username", std::nullopt},
                   {"destination_basic_password", std::nullopt},
                   {"destination_max_retries", 4LL},
                   {"source_max_retries", std::nullopt},
                   {"destination_retry_on_timeout", true},
                   {"source_retry_on_timeout", false},
                   {"source_request_timeout", 30.0},
                   {"destination_request_timeout", std::nullopt},
                   {"batch_size", 10LL},
                   {"skip_tags", true},
                   {"skip_data", false},
                   {"number_of_replicas", 0LL},
                   {"number_of_shards", std::nullopt}},
                  {"basic_username", "max_retries"}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// Compares the whole list, so adding, removing or moving an argument of info changes this
// expectation. Only the host is typed, yet twelve names come back: collect_arguments walks the
// declarations in the order add_argument stored them and sets untyped ones too.
TEST(CollectArguments, KeepsRegistrationOrder) {
  ParsedLine line;
  const Subcommand* sub = line.parse({"info", "http://h"});
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(collect_arguments(*sub).names(),
            (std::vector<std::string>{"host", "version", "request_timeout", "retry_on_timeout", "max_retries",
                                      "basic_username", "basic_password", "bearer_auth", "ca_cert", "client_cert",
                                      "client_key", "api_key"}));
}

// The rows cover a missing or unknown subcommand, missing positionals, values of the wrong kind
// and options info does not take. With "--max_retries 1.5" the number parser leaves ".5" unread,
// hence the refusal; "--source_basic_username" belongs to migrate, not info. Testing for the base
// class accepts whichever specific error CLI11 raises.
TEST(ParseCommandLine, RefusesMalformedCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"nosuch", "http://h"},
      {"info"},
      {"info", "http://h", "-v", "four"},
      {"info", "http://h", "--request_timeout", "soon"},
      {"info", "http://h", "--max_retries", "1.5"},
      {"info", "http://h", "--unknown"},
      {"info", "http://h", "--source_basic_username", "u"},
      {"migrate", "http://a"},
      {"set", "http://h", "index.number_of_replicas"},
  };
  for (const auto& argv : refused) {
    ParsedLine line;
    std::string shown;
    for (const auto& arg : argv) shown += " '" + arg + "'";
    EXPECT_THROW(line.parse(argv), CLI::ParseError) << shown;
  }
}

// A flag given a value takes it; a bare flag is true; the last one given counts.
struct FlagCase {
  std::vector<std::string> flags;
  std::optional<bool> held;  // std::nullopt: a usage error
};

class FlagValues : public testing::TestWithParam<FlagCase> {};

// Each spelling is tried on two flags of list. The suffix is glued to the name: "" gives a bare
// "--aliases" and "=no" gives "--aliases=no", while an empty list leaves the flag out and expects
// its default, false.
TEST_P(FlagValues, ReadAsTheyAreSpelledOrRefused) {
  const FlagCase& c = GetParam();
  for (const char* name : {"--aliases", "--retry_on_timeout"}) {
    std::vector<std::string> argv = {"list", "http://h"};
    for (const auto& flag : c.flags) argv.push_back(name + flag);
    ParsedLine line;
    std::string shown = name + (c.flags.empty() ? std::string() : c.flags.back());
    if (!c.held) {
      // Expects ValidationError, not just ParseError, so that the refusal has to come from a value
      // check and not from an unknown option or a missing host.
      EXPECT_THROW(line.parse(argv), CLI::ValidationError) << shown;
      continue;
    }
    const Subcommand* sub = line.parse(argv);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(collect_arguments(*sub).find(std::string(name).substr(2)), ArgumentValue(*c.held)) << shown;
  }
}

// Case is ignored and the word must match in full, so "=Yes" is true but "=y" and "=truee" are
// refused. For {"", "=no"} CLI11 stores "true" then "no", and the last gives false; {"=off", ""}
// ends on "true". The final row shows that a valid earlier flag does not excuse a bad later one.
INSTANTIATE_TEST_SUITE_P(Table, FlagValues,
                         testing::Values(FlagCase{{}, false}, FlagCase{{""}, true}, FlagCase{{"=true"}, true},
                                         FlagCase{{"=TRUE"}, true}, FlagCase{{"=Yes"}, true}, FlagCase{{"=on"}, true},
                                         FlagCase{{"=1"}, true}, FlagCase{{"=false"}, false},
                                         FlagCase{{"=False"}, false}, FlagCase{{"=NO"}, false},
                                         FlagCase{{"=off"}, false}, FlagCase{{"=0"}, false},
                                         FlagCase{{"", "=no"}, false}, FlagCase{{"=off", ""}, true},
                                         FlagCase{{"=maybe"}, std::nullopt}, FlagCase{{"=2"}, std::nullopt},
                                         FlagCase{{"=-1"}, std::nullopt}, FlagCase{{"=enable"}, std::nullopt},
                                         FlagCase{{"=y"}, std::nullopt}, FlagCase{{"=truee"}, std::nullopt},
                                         FlagCase{{"", "=nope"}, std::nullopt}));

// Mixes a bare flag with three that carry a value, to show that each keeps its own. skip_data and
// source_retry_on_timeout end at false, which is also their default.
TEST(FlagValues, MigrateSkipFlagsTakeTheirValues) {
  ParsedLine line;
  const Subcommand* sub = line.parse({"migrate", "http://a", "http://b", "--skip_tags", "--skip_data=false",
                                      "--skip_annotations=yes", "--source_retry_on_timeout=no"});
  ASSERT_NE(sub, nullptr);
  ParsedArguments args = collect_arguments(*sub);
  EXPECT_EQ(args.find("skip_tags"), ArgumentValue(true));
  EXPECT_EQ(args.find("skip_data"), ArgumentValue(false));
  EXPECT_EQ(args.find("skip_annotations"), ArgumentValue(true));
  EXPECT_EQ(args.find("source_retry_on_timeout"), ArgumentValue(false));
}

// The command line as written, and as `ps` shows it once the secrets are hidden.
struct HiddenCase {
  std::vector<std::string> written;
  std::vector<std::string> shown;
};

class HideSecretArguments : public testing::TestWithParam<HiddenCase> {};

TEST_P(HideSecretArguments, OverwritesOnlyTheSecretsKeepingLengths) {
  const HiddenCase& c = GetParam();
  // argv points into these strings, so they are overwritten in place and the comparison at the end
  // sees the result. The vector must not grow once the pointers are taken.
  std::vector<std::string> memory = c.written;
  std::vector<char*> argv;
  argv.reserve(memory.size());
  for (auto& arg : memory) argv.push_back(arg.data());
  hide_secret_arguments(static_cast<int>(argv.size()), argv.data());
  // Comparing all the words also shows that nothing but the secrets changed.
  EXPECT_EQ(memory, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HideSecretArguments,
    testing::Values(
        HiddenCase{{"tool", "info", "http://h", "--basic_username", "u", "--basic_password", "pw1"},
                   {"tool", "info", "http://h", "--basic_username", "u", "--basic_password", "xxx"}},
        HiddenCase{{"tool", "info", "http://h", "--basic_password=pw1", "--basic_username=u"},
                   {"tool", "info", "http://h", "--basic_password=xxx", "--basic_username=u"}},
        HiddenCase{{"tool", "list", "http://h", "--bearer_auth", "Tok", "-a"},
                   {"tool", "list", "http://h", "--bearer_auth", "xxx", "-a"}},
        HiddenCase{{"tool", "list", "http://h", "--bearer_auth=Tok=en"},
                   {"tool", "list", "http://h", "--bearer_auth=xxxxxx"}},
        HiddenCase{{"tool", "info", "https://h", "--ca_cert", "ca.pem", "--api_key", "id:k3y", "--client_key", "k"},
                   {"tool", "info", "https://h", "--ca_cert", "ca.pem", "--api_key", "xxxxxx", "--client_key", "k"}},
        HiddenCase{{"tool", "migrate", "https://a", "https://b", "--source_api_key=aWQ6a2V5", "--destination_api_key",
                    "id:key"},
                   {"tool", "migrate", "https://a", "https://b", "--source_api_key=xxxxxxxx", "--destination_api_key",
                    "xxxxxx"}},
        HiddenCase{{"tool", "migrate", "http://a", "http://b", "--source_basic_password", "s1",
                    "--destination_basic_password=d22", "--source_bearer_auth=b", "--destination_bearer_auth", "c"},
                   {"tool", "migrate", "http://a", "http://b", "--source_basic_password", "xx",
                    "--destination_basic_password=xxx", "--source_bearer_auth=x", "--destination_bearer_auth", "x"}},
        HiddenCase{{"tool", "info", "http://user:secret@h:9200/", "--basic_password", "--bearer_auth"},
                   {"tool", "info", "http://user:xxxxxx@h:9200/", "--basic_password", "xxxxxxxxxxxxx"}},
        HiddenCase{{"tool", "migrate", "https://a:p@q:b@h", "http://u@h", "http://h/x@y", "--bearer_auth="},
                   {"tool", "migrate", "https://a:xxxxx@h", "http://u@h", "http://h/x@y", "--bearer_auth="}},
        HiddenCase{{"tool", "info", "http://h", "--basic_username", "u@w:1", "--max_retries", "3", "--basic_password"},
                   {"tool", "info", "http://h", "--basic_username", "u@w:1", "--max_retries", "3", "--basic_password"}},
        HiddenCase{{"tool", "delete", "--", "--bearer_auth", "http://u:p@h"},
                   {"tool", "delete", "--", "--bearer_auth", "http://u:x@h"}},
        HiddenCase{{"tool", "info", "user:pass@h:9200", "-v", "2"}, {"tool", "info", "user:xxxx@h:9200", "-v", "2"}}));

}  // namespace
