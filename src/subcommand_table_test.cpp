/*
 * Holds the subcommand table against three other views of it: a list written out by hand, the
 * options the CLI11 parser really registered, and the rows `migrate` and `verify` build for
 * themselves. The parameterised tests run once per row index and build a new `ToolCommandLine`
 * each time, so no parse leaves state for the next. Order matters nearly throughout, because
 * arguments are compared position by position. The last tests cover the secret and URL marks and
 * the splitting of spellings.
 */
#include "subcommand_table.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "migrate/migration_arguments.h"

namespace {

// The subcommands as operators know them: root help order, aliases, and the
// servers whose connection options each takes.
struct KnownSubcommand {
  const char* name;
  const char* alias;
  std::vector<std::string> connection_prefixes;
};

// Written out by hand rather than derived, so a change of name, alias, order or prefixes in the
// table has to be repeated here on purpose. The parameterised tests also take their names from
// this list by index.
const std::vector<KnownSubcommand> k_known = {
    {"info", "", {""}},
    {"list", "ls", {""}},
    {"migrate", "", {"source_", "destination_"}},
    {"delete", "rm", {""}},
    {"read_test", "", {""}},
    {"get_setting", "get", {""}},
    {"set_setting", "set", {""}},
    {"verify", "", {"source_", "destination_"}},
};

TEST(SubcommandTable, HoldsTheEightSubcommandsInRootHelpOrder) {
  const auto& table = subcommand_table();
  // Stops the test on a difference in length, before the loop could index past the end of
  // `k_known`.
  ASSERT_EQ(table.size(), k_known.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, k_known[i].name) << i;
    EXPECT_EQ(table[i].alias, k_known[i].alias) << table[i].name;
    EXPECT_EQ(table[i].connection_prefixes, k_known[i].connection_prefixes) << table[i].name;
    EXPECT_NE(table[i].handler, nullptr) << table[i].name;
  }
}

// How the parser registered one option: its spellings as the table writes them.
std::vector<std::string> registered_spellings(const CLI::Option& option) {
  // CLI11 keeps a positional's name apart from its dashed names, so an option with only that name
  // is answered here, undashed as in the table.
  if (option.get_positional() && !option.nonpositional()) return {option.get_name(true)};
  std::vector<std::string> found;
  // CLI11 stores names without their dashes, which are put back here. Short names come first, so
  // the comparison with `spellings` holds only while the table writes "-f,--filter" and not the
  // reverse.
  for (const auto& name : option.get_snames()) found.push_back("-" + name);
  for (const auto& name : option.get_lnames()) found.push_back("--" + name);
  return found;
}

// The help option is added by CLI11 and has no row in the table, so it is left out; the rest keep
// their order of registration, which lets the tests pair them with rows by index.
std::vector<const CLI::Option*> registered_arguments(const CLI::App& app) {
  std::vector<const CLI::Option*> found;
  for (const CLI::Option* option : app.get_options())
    if (option != app.get_help_ptr()) found.push_back(option);
  return found;
}

// The parameter is an index into `subcommand_table()`.
class RegisteredSubcommand : public testing::TestWithParam<size_t> {};

TEST_P(RegisteredSubcommand, IsTheRowItWasRegisteredFrom) {
  const SubcommandRow& row = subcommand_table().at(GetParam());
  ToolCommandLine line;
  const CLI::App* app = line.root->get_subcommand(row.name);
  EXPECT_EQ(app->get_description(), row.description);
  // A row without an alias must register none at all, hence the empty list instead of a list
  // holding an empty string.
  EXPECT_EQ(app->get_aliases(), row.alias.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.alias});
  std::vector<ArgumentRow> expected = all_arguments(row);
  std::vector<const CLI::Option*> options = registered_arguments(*app);
  // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(options.size(), expected.size()) << row.name;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(registered_spellings(*options[i]), spellings(expected[i])) << row.name << " " << i;
    EXPECT_EQ(options[i]->get_description(), expected[i].help) << expected[i].name;
    EXPECT_EQ(options[i]->get_required(), expected[i].kind == ArgumentKind::positional) << expected[i].name;
    // A flag may stand alone, so its minimum of expected words is 0; other kinds need at least
    // one.
    EXPECT_EQ(options[i]->get_expected_min() > 0, expected[i].kind != ArgumentKind::flag) << expected[i].name;
  }
}

// With only the positionals given, the record holds every argument of the
// row in registration order, each with the row's default.
TEST_P(RegisteredSubcommand, HoldsTheRowsDefaultsInOrder) {
  const SubcommandRow& row = subcommand_table().at(GetParam());
  std::vector<std::string> words = {row.name};
  std::vector<std::string> names;
  for (const auto& argument : all_arguments(row)) {
    // Each positional gets a text made from its own name, so two values stored under each other's
    // names would be noticed.
    if (argument.kind == ArgumentKind::positional) words.push_back("given-" + argument.name);
    names.push_back(argument.name);
  }
  ToolCommandLine line;
  // The vector form of CLI11's `parse` takes the words last first: {"info", "given-host"} goes in
  // as {"given-host", "info"}. In the natural order the subcommand's name would not be read first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  line.root->parse(reversed);
  const Subcommand* sub = line.group.chosen();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->handler, row.handler);
  ParsedArguments parsed = collect_arguments(*sub);
  EXPECT_EQ(parsed.names(), names);
  for (const auto& argument : all_arguments(row)) {
    // An option without a default is expected to be held as an empty optional: its name is still
    // in the record, as the comparison of names above requires.
    std::optional<ArgumentValue> expected = argument.default_value;
    if (argument.kind == ArgumentKind::positional) expected = "given-" + argument.name;
    EXPECT_EQ(parsed.find(argument.name), expected) << row.name << " " << argument.name;
  }
}

// The range excludes its end, so it covers rows 0 to 7; a new subcommand needs a higher bound here
// as well as an entry in `k_known`, or its row goes untested. GoogleTest accepts only letters,
// digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Table, RegisteredSubcommand, testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t>& info) { return k_known.at(info.param).name; });

// The shared rows are one source: migrate and verify start with the same
// arguments, and every subcommand ends with its connection options.
TEST(SubcommandTable, MigrateAndVerifyShareTheirFirstNineArguments) {
  // Rows 2 and 7 are `migrate` and `verify` in root help order; inserting a subcommand before
  // either shifts these indexes.
  const auto& table = subcommand_table();
  const SubcommandRow& migrate = table.at(2);
  const SubcommandRow& verify = table.at(7);
  ASSERT_GE(migrate.arguments.size(), 9u);
  ASSERT_GE(verify.arguments.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(migrate.arguments[i].flags, verify.arguments[i].flags);
    EXPECT_EQ(migrate.arguments[i].help, verify.arguments[i].help);
    EXPECT_EQ(migrate.arguments[i].default_value, verify.arguments[i].default_value);
  }
  // The two ends of the shared run, indexes 0 and 8, are pinned by name, so an argument slipped in
  // among the nine is noticed even if both commands get it.
  EXPECT_EQ(migrate.arguments[0].name, "source_host");
  EXPECT_EQ(migrate.arguments[8].name, "skip_annotations");
}

// What may never be shown, and what is shown with its password masked, is
// said once, by the rows: every credential under every prefix, every server
// URL, and nothing else.
TEST(SubcommandTable, TheRowsSayWhichArgumentsAreSecretsAndWhichAreUrls) {
  // Sets fold the repeats: six subcommands have a `host`, yet it counts once. Comparing whole sets
  // catches a missing mark as well as one too many; the nine secrets are three credentials under
  // each of three prefixes.
  std::set<std::string> secrets, urls;
  for (const auto& row : subcommand_table())
    for (const auto& argument : all_arguments(row)) {
      if (argument.secret) secrets.insert(argument.name);
      if (argument.url) urls.insert(argument.name);
    }
  EXPECT_EQ(secrets, (std::set<std::string>{"basic_password", "bearer_auth", "api_key", "source_basic_password",
                                            "source_bearer_auth", "source_api_key", "destination_basic_password",
                                            "destination_bearer_auth", "destination_api_key"}));
  EXPECT_EQ(urls, (std::set<std::string>{"host", "source_host", "destination_host"}));
  ASSERT_NE(find_argument_row("destination_bearer_auth"), nullptr);
  EXPECT_TRUE(find_argument_row("destination_bearer_auth")->secret);
  EXPECT_EQ(find_argument_row("no_such_argument"), nullptr);
}

// migrate and verify mask their echo and report by the rows they hand down
// themselves: the same rows, in the same order, as the table registers.
TEST(SubcommandTable, MigrateAndVerifyHandDownTheRowsTheyAreRegisteredWith) {
  // Writes a row as one string, such as "source_basic_password secret" or "source_host url", so a
  // single comparison of lists covers names, order and both marks.
  auto names = [](const std::vector<ArgumentRow>& rows) {
    std::vector<std::string> found;
    found.reserve(rows.size());
    for (const auto& row : rows) found.push_back(row.name + (row.secret ? " secret" : "") + (row.url ? " url" : ""));
    return found;
  };
  const std::pair<const char*, std::vector<ArgumentRow>> handed_down[] = {
      {"migrate", with_connection_options(migrate_argument_rows())},
      {"verify", with_connection_options(verify_argument_rows())}};
  for (const auto& [command, rows] : handed_down) {
    // Looked up by name, not index, so this test does not depend on the order of the table; the
    // pointer refers to the static table and outlives the loop.
    const SubcommandRow* registered = nullptr;
    for (const auto& row : subcommand_table())
      if (row.name == command) registered = &row;
    ASSERT_NE(registered, nullptr) << command;
    EXPECT_EQ(names(rows), names(all_arguments(*registered))) << command;
  }
  const std::vector<ArgumentRow> rows = with_connection_options(migrate_argument_rows());
  ASSERT_NE(find_argument_row(rows, "source_basic_password"), nullptr);
  EXPECT_TRUE(find_argument_row(rows, "source_basic_password")->secret);
  // This form of the lookup searches just the rows it is given: `basic_password` exists in the
  // table for the commands with one server, but these rows hold it only under a prefix.
  EXPECT_EQ(find_argument_row(rows, "basic_password"), nullptr);
}

struct SpellingCase {
  const char* flags;
  std::vector<std::string> spelled;
};

class Spellings : public testing::TestWithParam<SpellingCase> {};

TEST_P(Spellings, SplitAtCommas) {
  // Only the flags matter to the split; the other fields are fillers.
  ArgumentRow row{ArgumentKind::text, GetParam().flags, "x", std::nullopt, ""};
  EXPECT_EQ(spellings(row), GetParam().spelled);
}

// The entries without a comma check that the text comes back whole, the others that the order of
// the spellings is kept.
INSTANTIATE_TEST_SUITE_P(Table, Spellings,
                         testing::Values(SpellingCase{"host", {"host"}}, SpellingCase{"--jobs", {"--jobs"}},
                                         SpellingCase{"-f,--filter", {"-f", "--filter"}},
                                         SpellingCase{"-n,--batch_size", {"-n", "--batch_size"}}));

}  // namespace
