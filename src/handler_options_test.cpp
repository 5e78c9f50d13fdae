#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "commands/delete_indices.h"
#include "commands/index_settings.h"
#include "commands/info.h"
#include "commands/list_indices.h"
#include "commands/read_speed_test.h"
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
  for (const auto& argument : all_arguments(row))
    args.set(argument.name,
             argument.kind == ArgumentKind::positional ? ArgumentValue(argument.name) : argument.default_value);
  return args;
}

std::string first_positional(const SubcommandRow& row) {
  for (const auto& argument : row.arguments)
    if (argument.kind == ArgumentKind::positional) return argument.name;
  return "";
}

// A name a handler misspells, or one the table no longer registers, fails
// here rather than in a run.
TEST(HandlerOptions, EveryCommandReadsItsOptionsFromItsOwnRow) {
  for (const auto& row : subcommand_table()) {
    SCOPED_TRACE(row.name);
    auto reader = k_readers.find(row.name);
    ASSERT_NE(reader, k_readers.end()) << "no options reader for " << row.name;
    std::string host;
    EXPECT_NO_THROW(host = reader->second(shortest_command_line(row)));
    EXPECT_EQ(host, first_positional(row));
  }
  EXPECT_EQ(k_readers.size(), subcommand_table().size());
}

}  // namespace
