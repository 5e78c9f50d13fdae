/*
 * Builds the table of subcommands once, on first use, and answers questions about it. Each row
 * carries its own arguments, a handler and the prefixes of its servers; the connection options are
 * left out of the rows and added by `all_arguments`, which the lookup by name also goes through.
 * The small builders at the top keep arguments that several subcommands share the same in each.
 * The first call must come after this file's global vectors are initialised, because the rows copy
 * them.
 */
#include "subcommand_table.h"

#include <iterator>
#include <map>

#include "client/elastic_client_factory.h"
#include "commands/delete_indices.h"
#include "commands/index_settings.h"
#include "commands/info.h"
#include "commands/list_indices.h"
#include "commands/read_speed_test.h"
#include "migrate/migrate.h"
#include "migrate/migration_arguments.h"
#include "verify/verify.h"

const char* const k_program_name = "morvane_tool";
const char* const k_program_version = MORVANE_VERSION;
const char* const k_program_description =
    "Command line utility for migrating Morvane Elastic Search Indices from Elastic Search 2 to Elastic Search 7";
const char* const k_program_footer = "Documentation: https://github.com/morvane/morvane_tool#readme";

namespace {

const char* const k_host_help = "The URL of the Elastic Search instance to query";
const char* const k_version_help = "The version of Morvane that is being queried (2 or 3) Default: 3";
const char* const k_filter_help = "Index name filter to apply. Default: *";
const char* const k_setting_help = "The name of the setting to get the value of";
// One empty prefix, not an empty list: `all_arguments` adds the connection options once per
// prefix, so this gives them once under their plain names, while an empty list would give none.
const std::vector<std::string> k_one_server = {""};
// The order of the prefixes is the order in which the two servers' options are registered and
// shown.
const std::vector<std::string> k_two_servers(std::begin(k_migration_connection_prefixes),
                                             std::end(k_migration_connection_prefixes));

// The name doubles as the flags, since a positional has no dashed spelling; there is no default
// because the word must be given.
ArgumentRow positional(const char* name, const char* help) {
  return {ArgumentKind::positional, name, name, std::nullopt, help};
}

// The `url` mark is what tells code that prints arguments to mask a password inside the address.
ArgumentRow host_positional(const char* help) {
  ArgumentRow row = positional("host", help);
  row.url = true;
  return row;
}

// The flags, name and default are fixed here; only the help differs between subcommands.
ArgumentRow version_option(const char* help) { return {ArgumentKind::whole, "-v,--version", "version", 3LL, help}; }

ArgumentRow filter_option() { return {ArgumentKind::text, "-f,--filter", "filter", std::string("*"), k_filter_help}; }

// Takes `first` by value, so the caller's list is left as it was and the result is a new one.
std::vector<ArgumentRow> joined(std::vector<ArgumentRow> first, const std::vector<ArgumentRow>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The order of these rows is the order of the root help, and tests reach some of them by index.
// Each row is filled by position: name, alias, the description for its own help, the summary for
// the root help, arguments, prefixes, handler. The two texts often match but are separate fields,
// as `list` shows.
std::vector<SubcommandRow> build_table() {
  return {
      {"info",
       "",
       "Print the Elastic Search instance info",
       "Print the Elastic Search instance info",
       {host_positional(k_host_help), version_option(k_version_help)},
       k_one_server,
       commands::info::info},
      {"list",
       "ls",
       "List indices available on an Elastic Search instance",
       "List indices",
       {host_positional(k_host_help),
        version_option(k_version_help),
        filter_option(),
        {ArgumentKind::flag, "-a,--aliases", "aliases", false, ""}},
       k_one_server,
       commands::list_indices::list_indices},
      {"migrate", "", "Migrate data from one instance to another", "Migrate data from one instance to another",
       migrate_argument_rows(), k_two_servers, migrate::migrate},
      {"delete",
       "rm",
       "Delete indices available on an Elastic Search instance",
       "Delete indices",
       {host_positional(k_host_help), positional("filter", "The filter matching indices to be deleted"),
        version_option("The version of Elastic Search that is being queried (2 or 3) Default: 3")},
       k_one_server,
       commands::delete_indices::delete_indices},
      {"read_test",
       "",
       "Test the maximum data read speed of the historian",
       "Test the maximum data read speed of the historian",
       {host_positional("The URL of the source Elastic Search instance"),
        {ArgumentKind::text, "-d,--data_index_name", "data_index_name", std::string("edge.morvane"),
         "The name used for data indices. Default: \"edge.morvane\""},
        version_option("The version of source Morvane instance (2 or 3) Default: 3")},
       k_one_server,
       commands::read_speed::read_test},
      {"get_setting",
       "get",
       "Get the value of an index setting",
       "Get the value of an index setting",
       {host_positional(k_host_help), positional("setting", k_setting_help), version_option(k_version_help),
        filter_option()},
       k_one_server,
       commands::index_settings::get_setting},
      {"set_setting",
       "set",
       "Set the value of an index setting",
       "Set the value of an index setting",
       {host_positional(k_host_help), positional("setting", k_setting_help),
        positional("value", "The value to set the setting to"), version_option(k_version_help), filter_option()},
       k_one_server,
       commands::index_settings::set_setting},
      {"verify", "", "Verify that a migration is complete", "Verify that a migration is complete",
       verify_argument_rows(), k_two_servers, migrate::verify},
  };
}

}  // namespace

// The table is never changed after it is built, so references and pointers into its rows stay
// valid until the program's statics are destroyed.
const std::vector<SubcommandRow>& subcommand_table() {
  static const std::vector<SubcommandRow> table = build_table();
  return table;
}

// For `migrate` this gives its own arguments, then the `source_` options, then the `destination_`
// ones. The row itself is copied, not extended.
std::vector<ArgumentRow> all_arguments(const SubcommandRow& row) {
  std::vector<ArgumentRow> arguments = row.arguments;
  for (const auto& prefix : row.connection_prefixes) arguments = joined(arguments, connection_option_rows(prefix));
  return arguments;
}

// The index is built on the first call and then left alone, so a returned pointer stays valid
// between calls.
const ArgumentRow* find_argument_row(const std::string& name) {
  static const std::map<std::string, ArgumentRow> k_rows = [] {
    std::map<std::string, ArgumentRow> rows;
    // `emplace` keeps the first row under a name and ignores later ones: `filter` gives the option
    // of `list` with its default `*`, not the positional of `delete`. Moving the row is sound
    // because the list is a temporary and the pair's key is copied before its value is moved into.
    for (const auto& subcommand : subcommand_table())
      for (auto& argument : all_arguments(subcommand)) rows.emplace(argument.name, std::move(argument));
    return rows;
  }();
  auto found = k_rows.find(name);
  return found == k_rows.end() ? nullptr : &found->second;
}

// Traced on "-f,--filter", 11 characters long: the comma at 2 yields "-f" and start 3; no further
// comma is found, so the end counts as one and yields "--filter"; start becomes 12 and the loop
// stops. Empty pieces are dropped, so empty flags give an empty list.
std::vector<std::string> spellings(const ArgumentRow& row) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= row.flags.size()) {
    size_t comma = row.flags.find(',', start);
    if (comma == std::string::npos) comma = row.flags.size();
    if (comma > start) found.push_back(row.flags.substr(start, comma - start));
    start = comma + 1;
  }
  return found;
}

// A positional is not counted, because it is itself the word and no option precedes it.
bool takes_value(ArgumentKind kind) {
  return kind == ArgumentKind::text || kind == ArgumentKind::whole || kind == ArgumentKind::real;
}

std::string value_placeholder(ArgumentKind kind) {
  // There is no default branch, so a compiler that warns of unhandled enumerators can point here
  // when a kind is added.
  switch (kind) {
    case ArgumentKind::text: return "TEXT";
    case ArgumentKind::whole: return "INT";
    case ArgumentKind::real: return "FLOAT";
    case ArgumentKind::positional:
    case ArgumentKind::flag: break;
  }
  return {};
}
