/*
 * Pins the exact text report_line gives for one compared index: source name, state, both counts
 * and, for some ok results, a remark on the evidence. One parameterised test builds an
 * IndexComparison from each table row and compares the whole line.
 */
#include "migrate/index_comparison.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
  IndexState state;
  long long source_count;
  std::optional<long long> destination_count;
  std::string line;
  // Rows that leave this out get counts, so the first ok row expects "(only the counts match)".
  Evidence evidence = Evidence::counts;
};

class ReportLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReportLine, NamesTheSourceIndexItsStateAndBothCounts) {
  IndexComparison index;
  index.source_name = "2017-01-01.edge.morvane";
  // Differs from the source name, so a line built from the wrong name fails every row.
  index.destination_name = "renamed";
  index.state = GetParam().state;
  index.source_count = GetParam().source_count;
  index.destination_count = GetParam().destination_count;
  index.evidence = GetParam().evidence;
  EXPECT_EQ(report_line(index), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    IndexComparison, ReportLine,
    ::testing::Values(
        LineCase{IndexState::ok, 1500, 1500, "2017-01-01.edge.morvane ok 1500 1500 (only the counts match)"},
        LineCase{IndexState::ok, 1500, 1500, "2017-01-01.edge.morvane ok 1500 1500 (unchanged since recorded)",
                 Evidence::recorded},
        LineCase{IndexState::ok, 0, 0, "2017-01-01.edge.morvane ok 0 0", Evidence::contents},
        LineCase{IndexState::missing, 1500, std::nullopt, "2017-01-01.edge.morvane missing 1500 -"},
        LineCase{IndexState::count_differs, 1500, 1499, "2017-01-01.edge.morvane count differs 1500 1499"},
        LineCase{IndexState::content_differs, 1500, 1500, "2017-01-01.edge.morvane content differs 1500 1500"}));

}  // namespace
