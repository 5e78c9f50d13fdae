/*
 * Checks the closing lines of a run, first from plain numbers and then through a RunTally fed with
 * events. A table covers the wording, the rounding and the optional total time of the summary. The
 * tally tests replace the clock where time matters, and compare the whole list of records where
 * order and state matter.
 */
#include "migrate/records/run_tally.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the arguments of summary_line in its order, then the exact line they must
// give.
struct SummaryCase {
  const char* label;
  long long copied, skipped, documents;
  double copy_seconds, all_seconds;
  const char* expected;
};

class SummaryLine : public testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryLine, CountsTimeAndMeanRate) {
  const auto& c = GetParam();
  EXPECT_EQ(summary_line(c.copied, c.skipped, c.documents, c.copy_seconds, c.all_seconds), c.expected);
}

// The rows sit at the edges of the format. 62.9 s in all against 62.0 s of copying differ by less
// than a second, so no total follows, while 13 s against 2 s add one. Hours run on past a day:
// 93,784 s is 26 h, 3 min and 4 s. A half rounds up: 20,643 documents in 2 s are 10,321.5 per
// second, shown as 10,322.
INSTANTIATE_TEST_SUITE_P(
    Table, SummaryLine,
    testing::Values(
        SummaryCase{"large_run", 27, 3, 1000000, 62.0, 62.9,
                    "Migration complete: 27 indices copied, 3 skipped as already recorded, 1,000,000 documents in "
                    "00:01:02 (16,129 docs/s)"},
        SummaryCase{"nothing_to_do", 0, 0, 0, 0.0, 0.004,
                    "Migration complete: 0 indices copied, 0 skipped as already recorded, 0 documents in 00:00:00 "
                    "(0 docs/s)"},
        SummaryCase{"one_of_each", 1, 1, 1, 0.5, 0.6,
                    "Migration complete: 1 index copied, 1 skipped as already recorded, 1 document in 00:00:00 "
                    "(2 docs/s)"},
        SummaryCase{"no_time_measured", 2, 0, 10, 0.0, 0.0,
                    "Migration complete: 2 indices copied, 0 skipped as already recorded, 10 documents in 00:00:00 "
                    "(0 docs/s)"},
        SummaryCase{"past_a_day", 400, 1200, 5000000000, 93784.0, 93784.0,
                    "Migration complete: 400 indices copied, 1,200 skipped as already recorded, 5,000,000,000 "
                    "documents in 26:03:04 (53,314 docs/s)"},
        SummaryCase{"questions_answered_slowly", 3, 0, 20643, 2.0, 13.0,
                    "Migration complete: 3 indices copied, 0 skipped as already recorded, 20,643 documents in "
                    "00:00:02 (10,322 docs/s), 00:00:13 in all"}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.label); });

TEST(RunTally, CountsWhatWasCopiedAndForgetsItAsUnderWay) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads `now` by reference, so advancing the variable moves the tally's time without
  // waiting.
  RunTally tally([&] { return now; });
  tally.started("b");
  tally.started("a");
  tally.started("c");
  // The first busy span lasts 3 s: b and a end after 1 s, but c holds it open for 2 more. The
  // later copy of d adds 1 s, so 12 documents in 4 s make 3 docs/s.
  now += std::chrono::seconds(1);
  tally.copied("b", 7);
  tally.skipped({{"x", ""}, {"y", "uuid-y/s"}});
  // The names come from a sorted set, so they stand in alphabetical order whatever the order of
  // the starts.
  EXPECT_EQ(tally.interrupted(), "Interrupted: run the same command again; a, c will be copied again");
  tally.copied("a", 5);
  now += std::chrono::seconds(2);
  tally.copied("c", 0);
  EXPECT_EQ(tally.interrupted(), "Interrupted: run the same command again; nothing will be copied again");
  // Time with nothing under way (a question) counts in all, not in the rate.
  now += std::chrono::seconds(60);
  tally.started("d");
  now += std::chrono::seconds(1);
  tally.copied("d", 0);
  EXPECT_EQ(tally.summary(std::chrono::seconds(70)),
            "Migration complete: 4 indices copied, 2 skipped as already recorded, 12 documents in 00:00:04 "
            "(3 docs/s), 00:01:10 in all");
}

TEST(RunTally, KeepsEachIndexWhereItStandsInTheOrderFirstNamed) {
  RunTally tally;
  tally.started(RenamedCopy{"tags", "new_tags"});
  tally.copied("tags", 2, "uuid-t/s");
  tally.skipped({{"a", "uuid-a/s"}});
  // Marks c as copied before and changed since; the start of c below must leave that mark in
  // place.
  tally.planned({"b", "c", "d"}, {"c"});
  tally.started("b");
  tally.copied("b", 7, "uuid-b/s");
  tally.started("c");
  std::vector<IndexCopy> indices = tally.indices();
  // Has to stop the test on a mismatch, because the loop below indexes `expected` by the size of
  // the returned list.
  ASSERT_EQ(indices.size(), 5u);
  const IndexCopy expected[] = {
      {"tags", "new_tags", CopyOutcome::copied, false, 2, "uuid-t/s"},
      {"a", "a", CopyOutcome::skipped, false, 0, "uuid-a/s"},
      {"b", "b", CopyOutcome::copied, false, 7, "uuid-b/s"},
      {"c", "c", CopyOutcome::under_way, true, 0, ""},
      {"d", "d", CopyOutcome::pending, false, 0, ""},
  };
  for (size_t at = 0; at < indices.size(); ++at) {
    SCOPED_TRACE(expected[at].source);
    EXPECT_EQ(indices[at].source, expected[at].source);
    EXPECT_EQ(indices[at].destination, expected[at].destination);
    EXPECT_EQ(indices[at].outcome, expected[at].outcome);
    EXPECT_EQ(indices[at].again, expected[at].again);
    EXPECT_EQ(indices[at].documents, expected[at].documents);
    EXPECT_EQ(indices[at].source_signature, expected[at].source_signature);
  }
}

TEST(InterruptedLine, NamesTheOneIndexUnderWay) {
  EXPECT_EQ(interrupted_line({"2016-01.edge.morvane"}),
            "Interrupted: run the same command again; 2016-01.edge.morvane will be copied again");
}

}  // namespace
