/*
 * Checks, through tables of cases, how a comparison of two indices is judged and worded: the line
 * report_line gives, the state that state_of_counts derives from two counts, and the texts
 * verify_verdict makes of a whole list. The line cases set the state by hand, so wording is tested
 * apart from judging. The verdict cases build their indices with counted(), which leaves the state
 * to state_of_counts, and refused() then overrides it. The cases share no state.
 */
#include "verify/index_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The evidence comes last and has a default, so a row may stop after its expected line and then
// runs with Evidence::counts.
struct LineCase {
  IndexState state;
  long long source_count;
  std::optional<long long> destination_count;
  std::string line;
  Evidence evidence = Evidence::counts;
};

class ReportLine : public ::testing::TestWithParam<LineCase> {};

// The destination's name, "renamed", stands in no expected line, so a report line that printed it
// in place of the source's name would fail here.
TEST_P(ReportLine, NamesTheSourceIndexItsStateAndBothCounts) {
  IndexComparison index;
  index.source_name = "2017-01-01.edge.morvane";
  index.destination_name = "renamed";
  index.state = GetParam().state;
  index.source_count = GetParam().source_count;
  index.destination_count = GetParam().destination_count;
  index.evidence = GetParam().evidence;
  EXPECT_EQ(report_line(index), GetParam().line);
}

// The ok rows differ in their evidence and so in the closing note: counts and recorded bring one,
// contents brings none. The other rows keep the default evidence and still expect no note. A
// missing destination shows "-", which keeps it apart from an empty index's 0.
INSTANTIATE_TEST_SUITE_P(
    IndexComparison, ReportLine,
    ::testing::Values(
        LineCase{IndexState::ok, 1500, 1500, "2017-01-01.edge.morvane ok 1500 1500 (only the counts match)"},
        LineCase{IndexState::ok, 1500, 1500,
                 "2017-01-01.edge.morvane ok 1500 1500 (unchanged since recorded) at the source; the destination's "
                 "count matches",
                 Evidence::recorded},
        LineCase{IndexState::ok, 0, 0, "2017-01-01.edge.morvane ok 0 0", Evidence::contents},
        LineCase{IndexState::missing, 1500, std::nullopt, "2017-01-01.edge.morvane missing 1500 -"},
        LineCase{IndexState::count_differs, 1500, 1499, "2017-01-01.edge.morvane count differs 1500 1499"},
        LineCase{IndexState::content_differs, 1500, 1500, "2017-01-01.edge.morvane content differs 1500 1500"}));

// The counts are stored before state_of_counts gets the index, since the state comes from them: 3
// against nullopt gives missing, 1 against 2 gives count_differs.
IndexComparison counted(const char* name, long long source_count, std::optional<long long> destination_count) {
  IndexComparison index;
  index.source_name = name;
  index.destination_name = name;
  index.source_count = source_count;
  index.destination_count = destination_count;
  index.state = state_of_counts(index);
  return index;
}

// The label ends up in the test's name, where GoogleTest accepts letters, digits and underscores
// and wants no duplicates within a suite.
struct CountsCase {
  const char* label;
  long long source_count;
  std::optional<long long> destination_count;
  IndexState state;
};

class StateOfCounts : public ::testing::TestWithParam<CountsCase> {};

// Comparing the texts makes a failure print words. The std::string on one side makes it a
// comparison of characters, whatever text type state_text returns.
TEST_P(StateOfCounts, MissingDifferingOrOk) {
  EXPECT_EQ(state_text(counted("i", GetParam().source_count, GetParam().destination_count).state),
            std::string(state_text(GetParam().state)));
}

INSTANTIATE_TEST_SUITE_P(Table, StateOfCounts,
                         ::testing::Values(CountsCase{"equal", 7, 7, IndexState::ok},
                                           CountsCase{"empty_at_both_ends", 0, 0, IndexState::ok},
                                           CountsCase{"fewer_at_the_destination", 7, 6, IndexState::count_differs},
                                           CountsCase{"more_at_the_destination", 7, 8, IndexState::count_differs},
                                           CountsCase{"missing", 7, std::nullopt, IndexState::missing}),
                         [](const auto& info) { return std::string(info.param.label); });

struct VerdictCase {
  const char* label;
  std::vector<IndexComparison> indices;
  std::string summary;
  std::string failure;
};

// Works on its own copy and replaces the state the counts gave: counted("b", 3, 3) is ok until it
// passes through here.
IndexComparison refused(IndexComparison index) {
  index.state = IndexState::content_differs;
  index.refusal = "no numValue";
  return index;
}

class VerifyVerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerifyVerdictTable, SummarizesAndFailsWhenAnyIndexDiffers) {
  VerifyVerdict verdict = verify_verdict(GetParam().indices);
  EXPECT_EQ(verdict.summary, GetParam().summary);
  EXPECT_EQ(verdict.failure, GetParam().failure);
}

// In "a_refusal_is_named" all three differ, a by its counts and b and c by refusal; the failure
// names b, the first refused, and not c. An empty list expects an empty failure, as a full match
// does.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyVerdictTable,
    ::testing::Values(
        VerdictCase{"all_match", {counted("a", 1, 1), counted("b", 0, 0)}, "Verified 2 indices: 2 match, 0 differ", ""},
        VerdictCase{"one_missing",
                    {counted("a", 1, 1), counted("b", 3, std::nullopt)},
                    "Verified 2 indices: 1 match, 1 differ",
                    "Verification failed: 1 of 2 indices differ"},
        VerdictCase{
            "a_refusal_is_named",
            {counted("a", 1, 2), refused(counted("b", 3, 3)), refused(counted("c", 3, 3))},
            "Verified 3 indices: 0 match, 3 differ",
            "Verification failed: 3 of 3 indices differ; b holds a document the migration refuses: no numValue"},
        VerdictCase{"nothing_compared", {}, "Verified 0 indices: 0 match, 0 differ", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
