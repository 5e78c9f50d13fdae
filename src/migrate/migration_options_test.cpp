#include "migrate/migration_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "run_failure.h"

namespace {

struct OptionsCase {
  const char* label;
  long long source_version;
  long long destination_version;
  long long jobs;
  size_t emptied;  // the phase whose index name is empty; 3: none
  bool emptied_skipped;
  std::string failure;  // empty: the options are accepted
};

std::string case_name(const testing::TestParamInfo<OptionsCase>& info) { return info.param.label; }

void PrintTo(const OptionsCase& c, std::ostream* out) { *out << c.label; }

MigrationOptions options_of(const OptionsCase& c) {
  MigrationOptions options;
  options.source_version = c.source_version;
  options.destination_version = c.destination_version;
  options.jobs = c.jobs;
  for (const auto& phase : phases()) options.phases.push_back({&phase, "edge.name", false, "edge.name", {}});
  if (c.emptied < options.phases.size()) {
    options.phases[c.emptied].index_name = "";
    options.phases[c.emptied].skipped = c.emptied_skipped;
  }
  return options;
}

class CheckMigrationOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(CheckMigrationOptions, RefusesWhatNoMigrationCanRunWith) {
  std::string failure;
  try {
    check_migration_options(options_of(GetParam()));
  } catch (const RunFailure& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, GetParam().failure);
}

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
    case_name);
// clang-format on

TEST(EveryPhaseSkipped, OnlyWhenNoPhaseIsLeft) {
  MigrationOptions options = options_of({"", 2, 3, 1, 3, false, ""});
  EXPECT_FALSE(every_phase_skipped(options.phases));
  for (auto& phase : options.phases) phase.skipped = true;
  EXPECT_TRUE(every_phase_skipped(options.phases));
  options.phases.back().skipped = false;
  EXPECT_FALSE(every_phase_skipped(options.phases));
}

}  // namespace
