/*
 * Checks that the command handlers read the options which the subcommand table registers. Records
 * built from the table's own rows go through the handlers' option readers, first with positionals
 * and defaults alone, then with one argument changed at a time, and the resulting fields are
 * compared as text. Two hand-written maps, k_readers by command and k_fields by command and
 * argument, say where a value should arrive. The size checks at the end of each test hold the maps
 * and the table to each other, so adding or removing a command or argument means editing the maps
 * too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/delete_indices.h"
#include "commands/index_settings.h"
#include "commands/info.h"
#include "commands/list_indices.h"
#include "commands/read_speed_test.h"
#include "commands/server_options.h"
#include "migrate/migration_options.h"
#include "subcommand_table.h"

namespace {

// Each handler's reading of its options, by subcommand; each gives back the
// server URL it read (the first positional).
const std::map<std::string, std::function<std::string(const ParsedArguments&)>> k_readers = {
    {"info", [](const ParsedArguments& args) { return commands::info::read_options(args).host; }},
    {"list", [](const ParsedArguments& args) { return commands::list_indices::read_options(args).server.host; }},
    {"delete", [](const ParsedArguments& args) { return commands::delete_indices::read_options(args).server.host; }},
    {"read_test", [](const ParsedArguments& args) { return commands::read_speed::read_options(args).server.host; }},
    {"get_setting",
     [](const ParsedArguments& args) { return commands::index_settings::read_get_options(args).server.host; }},
    {"set_setting",
     [](const ParsedArguments& args) { return commands::index_settings::read_set_options(args).server.host; }},
    {"migrate", [](const ParsedArguments& args) { return read_migration_options(args).source_host; }},
    {"verify", [](const ParsedArguments& args) { return read_verify_options(args).source_host; }},
};

// The record a command line with only its positionals gives: each positional
// holds its own name, every option its default or no value.
ParsedArguments shortest_command_line(const SubcommandRow& row) {
  ParsedArguments args;
  // An option without a default is still set, to an empty optional. The loop takes all_arguments,
  // not just row.arguments, so that a reader meets the same names it would after a real parse.
  for (const auto& argument : all_arguments(row))
    args.set(argument.name,
             argument.kind == ArgumentKind::positional ? ArgumentValue(argument.name) : argument.default_value);
  return args;
}

// The name doubles as the expected value, because shortest_command_line gives each positional its
// own name as text: a row starting with source_host must make its reader return "source_host".
// This relies on the row listing the server URL before its other positionals.
std::string first_positional(const SubcommandRow& row) {
  for (const auto& argument : row.arguments)
    if (argument.kind == ArgumentKind::positional) return argument.name;
  return "";
}

// A name a handler misspells, or one the table no longer registers, fails
// here rather than in a run.
TEST(HandlerOptions, EveryCommandReadsItsOptionsFromItsOwnRow) {
  for (const auto& row : subcommand_table()) {
    // Adds the command's name to a failure message raised in this pass of the loop.
    SCOPED_TRACE(row.name);
    auto reader = k_readers.find(row.name);
    // ASSERT rather than EXPECT, since the lines below dereference the iterator; the first command
    // without a reader therefore ends the whole test.
    ASSERT_NE(reader, k_readers.end()) << "no options reader for " << row.name;
    std::string host;
    // A throwing reader is recorded as a failure and leaves host empty, and the loop still goes on
    // to the remaining commands.
    EXPECT_NO_THROW(host = reader->second(shortest_command_line(row)));
    EXPECT_EQ(host, first_positional(row));
  }
  // The loop shows that each row has a reader; equal sizes show the reverse, that no reader is
  // left for a command the table has dropped.
  EXPECT_EQ(k_readers.size(), subcommand_table().size());
}

// A field of a command's options shown as text, so that one table holds the
// fields of every command.
std::string shown(const std::string& text) { return text; }
// Number fields must match one of these overloads exactly: an int would convert equally well to
// long long, double or bool, and the call would not compile.
std::string shown(long long whole) { return std::to_string(whole); }
// to_string writes six decimals, so 1001.5 becomes "1001.500000"; the given value and the field
// pass through the same overload and so still compare equal.
std::string shown(double real) { return std::to_string(real); }
std::string shown(bool flag) { return flag ? "true" : "false"; }
// The plain overloads must stay above this template. For types such as long long or std::string,
// argument-dependent lookup would not find an overload declared later in this namespace. A filled
// optional shows just like its bare value, so a field may be optional or not without changing the
// expected text.
template <typename T>
std::string shown(const std::optional<T>& value) {
  return value ? shown(*value) : "(none)";
}
// Shows a value by the type it holds, which also exposes a change of type on the way: a whole
// option given as 1001 shows "1001", while a field of type double would show "1001.000000" and
// fail.
std::string shown(const ArgumentValue& value) {
  return std::visit([](const auto& held) { return shown(held); }, value);
}

using FieldReader = std::function<std::string(const ParsedArguments&)>;

// The field `of` picks from the options that `read` gives.
template <typename Options, typename Of>
FieldReader field(Options (*read)(const ParsedArguments&), Of of) {
  // Captures both callables by value because the returned reader outlives this call. The options
  // are a temporary that lasts until shown returns, and the lambdas in k_fields return copies, so
  // nothing refers to it afterwards.
  return [read, of](const ParsedArguments& args) { return shown(of(read(args))); };
}

// Finds a phase by its mapping kind instead of its position, for migrate and verify options alike.
// The result refers into options and is valid only as long as they are.
template <typename Options>
const PhaseOption& phase_of(const Options& options, MappingKind kind) {
  for (const auto& option : options.phases)
    if (option.phase->mapping == kind) return option;
  // A phase missing from the options surfaces as an exception, which GoogleTest reports as a
  // failure of the running test.
  throw std::logic_error("no such phase");
}

namespace info = commands::info;
namespace list = commands::list_indices;
namespace del = commands::delete_indices;
namespace read_speed = commands::read_speed;
namespace settings = commands::index_settings;
using Migrate = MigrationOptions;
using Verify = VerifyOptions;
constexpr MappingKind k_tag = MappingKind::tag;
constexpr MappingKind k_annotation = MappingKind::annotation;
constexpr MappingKind k_data = MappingKind::data;

// Where each command's options keep each of its own arguments (its
// connection options are the client's to read).
const std::map<std::pair<std::string, std::string>, FieldReader> k_fields = {
    {{"info", "host"}, field(&info::read_options, [](const ServerOptions& o) { return o.host; })},
    {{"info", "version"}, field(&info::read_options, [](const ServerOptions& o) { return o.version; })},
    {{"list", "host"}, field(&list::read_options, [](const list::ListOptions& o) { return o.server.host; })},
    {{"list", "version"}, field(&list::read_options, [](const list::ListOptions& o) { return o.server.version; })},
    {{"list", "filter"}, field(&list::read_options, [](const list::ListOptions& o) { return o.filter; })},
    {{"list", "aliases"}, field(&list::read_options, [](const list::ListOptions& o) { return o.aliases; })},
    {{"delete", "host"}, field(&del::read_options, [](const del::DeleteOptions& o) { return o.server.host; })},
    {{"delete", "filter"}, field(&del::read_options, [](const del::DeleteOptions& o) { return o.filter; })},
    {{"delete", "version"}, field(&del::read_options, [](const del::DeleteOptions& o) { return o.server.version; })},
    {{"read_test", "host"},
     field(&read_speed::read_options, [](const read_speed::ReadTestOptions& o) { return o.server.host; })},
    {{"read_test", "data_index_name"},
     field(&read_speed::read_options, [](const read_speed::ReadTestOptions& o) { return o.data_index_name; })},
    {{"read_test", "version"},
     field(&read_speed::read_options, [](const read_speed::ReadTestOptions& o) { return o.server.version; })},
    {{"get_setting", "host"},
     field(&settings::read_get_options, [](const settings::SettingOptions& o) { return o.server.host; })},
    {{"get_setting", "setting"},
     field(&settings::read_get_options, [](const settings::SettingOptions& o) { return o.setting; })},
    {{"get_setting", "version"},
     field(&settings::read_get_options, [](const settings::SettingOptions& o) { return o.server.version; })},
    {{"get_setting", "filter"},
     field(&settings::read_get_options, [](const settings::SettingOptions& o) { return o.filter; })},
    {{"set_setting", "host"},
     field(&settings::read_set_options, [](const settings::SettingOptions& o) { return o.server.host; })},
    {{"set_setting", "setting"},
     field(&settings::read_set_options, [](const settings::SettingOptions& o) { return o.setting; })},
    {{"set_setting", "value"},
     field(&settings::read_set_options, [](const settings::SettingOptions& o) { return o.value; })},
    {{"set_setting", "version"},
     field(&settings::read_set_options, [](const settings::SettingOptions& o) { return o.server.version; })},
    {{"set_setting", "filter"},
     field(&settings::read_set_options, [](const settings::SettingOptions& o) { return o.filter; })},
    {{"migrate", "source_host"}, field(&read_migration_options, [](const Migrate& o) { return o.source_host; })},
    {{"migrate", "destination_host"},
     field(&read_migration_options, [](const Migrate& o) { return o.destination_host; })},
    {{"migrate", "tag_index_name"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_tag).index_name; })},
    {{"migrate", "annotation_index_name"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_annotation).index_name; })},
    {{"migrate", "data_index_name"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_data).index_name; })},
    {{"migrate", "new_tag_index_name"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_tag).destination_name; })},
    {{"migrate", "skip_data"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_data).skipped; })},
    {{"migrate", "skip_tags"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_tag).skipped; })},
    {{"migrate", "skip_annotations"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_annotation).skipped; })},
    {{"migrate", "source_version"}, field(&read_migration_options, [](const Migrate& o) { return o.source_version; })},
    {{"migrate", "destination_version"},
     field(&read_migration_options, [](const Migrate& o) { return o.destination_version; })},
    {{"migrate", "batch_size"}, field(&read_migration_options, [](const Migrate& o) { return o.batch_size; })},
    {{"migrate", "number_of_shards"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_data).overrides.number_of_shards; })},
    {{"migrate", "number_of_replicas"},
     field(&read_migration_options, [](const Migrate& o) { return phase_of(o, k_data).overrides.number_of_replicas; })},
    {{"migrate", "jobs"}, field(&read_migration_options, [](const Migrate& o) { return o.jobs; })},
    {{"migrate", "dry_run"}, field(&read_migration_options, [](const Migrate& o) { return o.dry_run; })},
    {{"migrate", "catch_up"}, field(&read_migration_options, [](const Migrate& o) { return o.catch_up; })},
    {{"migrate", "report"}, field(&read_migration_options, [](const Migrate& o) { return o.report; })},
    {{"verify", "source_host"}, field(&read_verify_options, [](const Verify& o) { return o.source_host; })},
    {{"verify", "destination_host"}, field(&read_verify_options, [](const Verify& o) { return o.destination_host; })},
    {{"verify", "tag_index_name"},
     field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_tag).index_name; })},
    {{"verify", "annotation_index_name"},
     field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_annotation).index_name; })},
    {{"verify", "data_index_name"},
     field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_data).index_name; })},
    {{"verify", "new_tag_index_name"},
     field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_tag).destination_name; })},
    {{"verify", "skip_data"}, field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_data).skipped; })},
    {{"verify", "skip_tags"}, field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_tag).skipped; })},
    {{"verify", "skip_annotations"},
     field(&read_verify_options, [](const Verify& o) { return phase_of(o, k_annotation).skipped; })},
    {{"verify", "content"}, field(&read_verify_options, [](const Verify& o) { return o.content; })},
    {{"verify", "report"}, field(&read_verify_options, [](const Verify& o) { return o.report; })},
};

// A value no default holds: a text of its own, a number of its own, the
// flag turned.
ArgumentValue given_value(const ArgumentRow& argument, long long number) {
  // The type of each returned expression picks the alternative held: text, long long, double or
  // bool. It has to be the one the handler asks for, hence the cast for a real number.
  switch (argument.kind) {
    case ArgumentKind::positional:
    // The prefix sets a positional apart from its value in shortest_command_line, which is the
    // bare name: host becomes "given_host".
    case ArgumentKind::text: return "given_" + argument.name;
    case ArgumentKind::whole: return number;
    case ArgumentKind::real: return static_cast<double>(number) + 0.5;
    // Needs a flag to be registered with a bool default; a default of false gives true here.
    case ArgumentKind::flag: return !std::get<bool>(*argument.default_value);
  }
  // Each kind listed above has already returned; this covers a value outside them.
  return false;
}

// An option read under another's name, or into another's field, fails here
// rather than in a run; so does an option no field holds.
TEST(HandlerOptions, EachOwnArgumentLandsInItsOwnField) {
  size_t own_arguments = 0;
  for (const auto& row : subcommand_table()) {
    // Restarts for each command and goes up with each argument, text ones included, so the third
    // argument of a row gets 1003. Two whole options of one command thus never share a number, and
    // swapping them shows.
    long long number = 1000;
    for (const auto& argument : row.arguments) {
      SCOPED_TRACE(row.name + " " + argument.name);
      ++own_arguments;
      auto reader = k_fields.find({row.name, argument.name});
      // Stops the test at the first argument without an entry, before the iterator is dereferenced
      // below.
      ASSERT_NE(reader, k_fields.end()) << "no field holds " << argument.name;
      // A fresh record for each argument, so that just one value differs from the defaults. If the
      // handler read skip_tags into the data phase, the tag phase would keep its default and the
      // comparison would fail.
      ParsedArguments args = shortest_command_line(row);
      ArgumentValue given = given_value(argument, ++number);
      // Relies on a second set under the same name replacing the first.
      args.set(argument.name, given);
      // Runs the command's whole options reader, not just the part for this field. A reader that
      // refused an unusual number, say a version of 1002, would throw here and end the test.
      EXPECT_EQ(reader->second(args), shown(given));
    }
  }
  // Catches entries for arguments that a row no longer has. The count covers row.arguments only,
  // so connection options registered elsewhere need no entry.
  EXPECT_EQ(k_fields.size(), own_arguments);
}

}  // namespace
