/*
 * Tests the step between a parsed command line and a migration: which option values are refused
 * and with what message, when no phase is left to run, and how arguments become index names, shard
 * overrides and the masked argument line. The refusal tests fill MigrationOptions by hand through
 * options_of(), so a bad value reaches check_migration_options() without passing through argument
 * reading. The later tests go through migrate_record() and read_migration_options() instead, so
 * they depend on the argument rows and their defaults. Both routes rely on the order of phases():
 * tag, annotation, data.
 */
#include "migrate/migration_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "migrate/migration_arguments.h"
#include "run_failure.h"
#include "testing/row_label.h"

namespace {

// One set of options and the exact message it must be refused with. Rows with several bad values
// pin which one is reported: a wrong source version before the others, and a bad job count before
// an empty name.
struct OptionsCase {
  const char* label;
  long long source_version;
  long long destination_version;
  long long jobs;
  size_t emptied;  // the phase whose index name is empty; 3: none
  bool emptied_skipped;
  std::string failure;  // empty: the options are accepted
};

void PrintTo(const OptionsCase& c, std::ostream* out) { *out << c.label; }

// Gives every phase a name, no skip and no overrides, so only the fields a row sets can cause a
// refusal.
MigrationOptions options_of(const OptionsCase& c) {
  MigrationOptions options;
  options.source_version = c.source_version;
  options.destination_version = c.destination_version;
  options.jobs = c.jobs;
  for (const auto& phase : phases()) options.phases.push_back({&phase, "edge.name", false, "edge.name", {}});
  // With three phases, an emptied of 3 is out of range and leaves every name in place, while 2
  // empties the data phase's name.
  if (c.emptied < options.phases.size()) {
    options.phases[c.emptied].index_name = "";
    options.phases[c.emptied].skipped = c.emptied_skipped;
  }
  return options;
}

class CheckMigrationOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(CheckMigrationOptions, RefusesWhatNoMigrationCanRunWith) {
  // Stays empty when nothing is thrown, so one comparison covers accepted and refused rows alike.
  // An exception of another type is not caught below and fails the test.
  std::string failure;
  try {
    check_migration_options(options_of(GetParam()));
  } catch (const RunFailure& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, GetParam().failure);
}

// Messages are compared in full, so a change of wording has to be made here too.
const std::string k_source = "Unsupported source version, source Morvane version must be 2";
const std::string k_destination = "Unsupported destination version, destination Morvane version must be 3";
const std::string k_jobs = "--jobs must be at least 1";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CheckMigrationOptions,
    testing::Values(
        OptionsCase{"accepted",                     2, 3, 1,  3, false, ""},
        OptionsCase{"many_jobs",                    2, 3, 64, 3, false, ""},
        OptionsCase{"source_version_3",             3, 3, 1,  3, false, k_source},
        OptionsCase{"destination_version_2",        2, 2, 1,  3, false, k_destination},
        OptionsCase{"both_versions_source_first",   3, 2, 0,  0, false, k_source},
        OptionsCase{"no_job",                       2, 3, 0,  3, false, k_jobs},
        OptionsCase{"negative_jobs",                2, 3, -1, 3, false, k_jobs},
        OptionsCase{"jobs_before_names",            2, 3, 0,  0, false, k_jobs},
        OptionsCase{"empty_tag_index_name",         2, 3, 1,  0, false,
                    "The tag definition index name (-t/--tag_index_name) is empty: it would match every index."},
        OptionsCase{"empty_annotation_index_name",  2, 3, 1,  1, false,
                    "The annotation index name (-a/--annotation_index_name) is empty: it would match every index."},
        OptionsCase{"empty_data_index_name",        2, 3, 1,  2, false,
                    "The data index name (-d/--data_index_name) is empty: it would match every index."},
        OptionsCase{"empty_name_of_skipped_phase",  2, 3, 1,  2, true,  ""}),
    RowLabel());
// clang-format on

TEST(EveryPhaseSkipped, OnlyWhenNoPhaseIsLeft) {
  // An emptied of 3 gives the starting state: every phase named, none skipped.
  MigrationOptions options = options_of({"", 2, 3, 1, 3, false, ""});
  EXPECT_FALSE(every_phase_skipped(options.phases));
  for (auto& phase : options.phases) phase.skipped = true;
  EXPECT_TRUE(every_phase_skipped(options.phases));
  // One phase back in is enough to turn the answer. It is the last one, so the check has to look
  // past the skipped phases before it.
  options.phases.back().skipped = false;
  EXPECT_FALSE(every_phase_skipped(options.phases));
}

// A migrate command line's record: every argument at its default, the
// hosts given, then `given` set over it.
ParsedArguments migrate_record(const std::vector<std::pair<std::string, std::optional<ArgumentValue>>>& given) {
  ParsedArguments args;
  for (const auto& row : with_connection_options(migrate_argument_rows()))
    args.set(row.name, row.kind == ArgumentKind::positional ? ArgumentValue("http://" + row.name) : row.default_value);
  // Set last, so that a given value replaces the default from the loop above.
  for (const auto& [name, value] : given) args.set(name, value);
  return args;
}

struct RenameCase {
  const char* label;
  // nullopt stands for the argument at no value, an empty string for one given without text; both
  // must lead to the source's name.
  std::optional<ArgumentValue> new_tag_index_name;
  std::string tag_destination;
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.label; }

class DestinationName : public testing::TestWithParam<RenameCase> {};

// Only the tag index is renamed, and an empty new name (an unset shell
// variable) keeps the source's name rather than naming no index.
TEST_P(DestinationName, OfEachPhase) {
  MigrationOptions options =
      read_migration_options(migrate_record({{"tag_index_name", std::string("t.tags")},
                                             {"annotation_index_name", std::string("t.notes")},
                                             {"data_index_name", std::string("t.data")},
                                             {"new_tag_index_name", GetParam().new_tag_index_name}}));
  // Ends the test on a wrong count, since the lines below index the vector.
  ASSERT_EQ(options.phases.size(), 3u);
  EXPECT_EQ(options.phases[0].destination_name, GetParam().tag_destination);
  EXPECT_EQ(options.phases[1].destination_name, "t.notes");
  EXPECT_EQ(options.phases[2].destination_name, "t.data");
}

INSTANTIATE_TEST_SUITE_P(Table, DestinationName,
                         testing::Values(RenameCase{"not_given", std::nullopt, "t.tags"},
                                         RenameCase{"given_empty", std::string(""), "t.tags"},
                                         RenameCase{"given", std::string("t.newtags"), "t.newtags"}),
                         [](const testing::TestParamInfo<RenameCase>& info) { return info.param.label; });

// The counts override the tag index and the data indices, a 0 included;
// annotation indices always keep their source's.
TEST(ShardOverrides, ApplyToThePhasesThatTakeThem) {
  MigrationOptions options =
      read_migration_options(migrate_record({{"number_of_shards", 0LL}, {"number_of_replicas", 2LL}}));
  for (const auto& option : options.phases) {
    SCOPED_TRACE(option.phase->title);
    // Worked out from the mapping kind rather than from takes_shard_overrides, so a wrong flag in
    // the phase table shows up here.
    bool overridden = option.phase->mapping != MappingKind::annotation;
    // A count of 0 must arrive as a set value, distinct from nullopt: treating 0 as absent would
    // fail here.
    EXPECT_EQ(option.overrides.number_of_shards, overridden ? std::optional<long long>(0) : std::nullopt);
    EXPECT_EQ(option.overrides.number_of_replicas, overridden ? std::optional<long long>(2) : std::nullopt);
  }
  // Without the two arguments nothing is overridden, in the tag and data phases either.
  for (const auto& option : read_migration_options(migrate_record({})).phases) {
    EXPECT_EQ(option.overrides.number_of_shards, std::nullopt);
    EXPECT_EQ(option.overrides.number_of_replicas, std::nullopt);
  }
}

// The line a migration begins with shows what was given, never a secret.
TEST(MigrationOptions, ArgumentsAreShownMasked) {
  MigrationOptions options =
      read_migration_options(migrate_record({{"source_basic_username", std::string("elastic")},
                                             {"source_basic_password", std::string("pw-secret")},
                                             {"destination_bearer_auth", std::string("bearer-secret")}}));
  EXPECT_NE(options.arguments.find("source_host=\"http://source_host\""), std::string::npos) << options.arguments;
  EXPECT_NE(options.arguments.find("source_basic_username=\"elastic\""), std::string::npos) << options.arguments;
  // The password and the bearer value both contain "secret", so one search covers the two.
  EXPECT_EQ(options.arguments.find("secret"), std::string::npos) << options.arguments;
  EXPECT_EQ(options.arguments.find("source_host="), 0u) << "in registration order";
}

}  // namespace
