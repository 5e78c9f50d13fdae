/*
 * Checks the rule that sets how many bulk requests go at once, and the bounds around it. No thread
 * or clock takes part: each case writes its answers as runs of equal replies, which are spread out
 * into single ones and fed in order to the rule, and only the final limit is compared. Run lengths
 * matter, since a window closes after as many answers as the limit allows at that moment; one
 * answer more or less shifts the windows after it.
 */
#include "migrate/copy/write_concurrency.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Has to be a constant: the cases put multiples of it in braces into a long long, a narrowing the
// language allows only for constants that fit.
constexpr size_t k_mib = size_t(1) << 20;
constexpr long long k_small_batch = 100LL * 1024;

// A run of answers alike: `count` bulk requests of `documents` documents.
struct Answers {
  int count;
  long long latency_ms;
  BulkAnswer answer = BulkAnswer::written;
  long long documents = 1000;
  long long bytes = k_small_batch;
  size_t in_flight = 0;  // as each was sent; 0: at the limit
};

struct ConcurrencyCase {
  std::string name;
  // In order: budget, batch size, floor, most. The cap is the budget over the larger of the
  // declared batch and the largest one answered: 8 MiB over 2 MiB gives 4. With a declared size of
  // 0, replies of 100 KiB give a cap of 81.
  ConcurrencyBounds bounds;
  std::vector<Answers> answers;
  size_t limit;
};

void PrintTo(const ConcurrencyCase& c, std::ostream* os) { *os << c.name; }

// Runs follow one another without a break, so a window can span two of them: at a limit of 10,
// nine written answers and then one under pressure are a single window, and it halves.
std::vector<BulkReply> outcomes_of(const std::vector<Answers>& runs) {
  std::vector<BulkReply> outcomes;
  for (const auto& run : runs)
    for (int i = 0; i < run.count; ++i)
      outcomes.push_back({run.documents, run.bytes, milliseconds(run.latency_ms), run.answer, run.in_flight});
  return outcomes;
}

// 64 MiB in batches of 1 MiB caps the limit at 64, out of reach of these cases, so the answers
// alone move it until one carries a larger batch.
const ConcurrencyBounds k_roomy{64 * k_mib, k_mib, 1};

class WriteConcurrencyRule : public testing::TestWithParam<ConcurrencyCase> {};

TEST_P(WriteConcurrencyRule, LimitAfterAnswers) {
  EXPECT_EQ(limit_after(GetParam().bounds, outcomes_of(GetParam().answers)), GetParam().limit);
}

// Windows are as many answers as the limit: 1 + 2 + ... + 9 = 45 answers
// take the limit from 1 to 10 when nothing holds it back.
const Answers k_to_ten{45, 40};

// After k_to_ten the last window had 9 in flight at 40 ms, 225,000 documents a second; with 40 ms
// the fastest, a mean above 60 ms counts as queueing. Ten answers at 80 ms give 125,000, no gain:
// back to 9. Nine at 72 ms and eight at 64 ms give 125,000 again, nothing lost: 8, then 7. Seven
// at 56 ms no longer queue, so the limit grows to 8. Nine at 80 ms instead give 112,500, a loss,
// and the limit returns to 10.
INSTANTIATE_TEST_SUITE_P(
    WriteConcurrency, WriteConcurrencyRule,
    testing::Values(
        ConcurrencyCase{"StartsAtOne", k_roomy, {}, 1}, ConcurrencyCase{"GrowsByOneAWindow", k_roomy, {k_to_ten}, 10},
        ConcurrencyCase{"AnUnfinishedWindowHolds", k_roomy, {{44, 40}}, 9},
        ConcurrencyCase{"StormHalves", k_roomy, {k_to_ten, {10, 40, BulkAnswer::pressure}}, 5},
        ConcurrencyCase{"LongStormHalvesEachWindow",
                        k_roomy,
                        {k_to_ten, {10, 40, BulkAnswer::pressure}, {5, 40, BulkAnswer::pressure}},
                        2},
        ConcurrencyCase{
            "OnePressureAnswerHalvesItsWindow", k_roomy, {k_to_ten, {9, 40}, {1, 40, BulkAnswer::pressure}}, 5},
        ConcurrencyCase{"LostAnswerHalves", k_roomy, {k_to_ten, {9, 40}, {1, 40, BulkAnswer::lost}}, 5},
        ConcurrencyCase{"GrowsAgainAfterStorm", k_roomy, {k_to_ten, {10, 40, BulkAnswer::pressure}, {5, 40}}, 6},
        ConcurrencyCase{"SlowerWithoutMoreThroughputStepsBack", k_roomy, {k_to_ten, {10, 80}}, 9},
        ConcurrencyCase{"KeepsSteppingBackWhileNoThroughputIsLost", k_roomy, {k_to_ten, {10, 80}, {9, 72}}, 8},
        ConcurrencyCase{"GrowsOnceTheQueueIsGone", k_roomy, {k_to_ten, {10, 80}, {9, 72}, {8, 64}, {7, 56}}, 8},
        ConcurrencyCase{"StepBackThatLosesThroughputGrowsAgain", k_roomy, {k_to_ten, {10, 80}, {9, 80}}, 10},
        ConcurrencyCase{"SlowerWithMoreThroughputGrows", k_roomy, {k_to_ten, {10, 70, BulkAnswer::written, 2000}}, 11},
        ConcurrencyCase{"MemoryBudgetCaps", {8 * k_mib, k_mib, 1}, {{100, 40}}, 8},
        ConcurrencyCase{"LargerBatchesThanDeclaredCap",
                        {8 * k_mib, k_mib, 1},
                        {{100, 40, BulkAnswer::written, 1000, 2 * k_mib}},
                        4},
        ConcurrencyCase{
            "OneLargeBatchCapsAtOnce", k_roomy, {k_to_ten, {1, 40, BulkAnswer::written, 1000, 16 * k_mib}}, 4},
        ConcurrencyCase{"FloorHoldsInStorm", {64 * k_mib, k_mib, 4}, {{20, 40, BulkAnswer::pressure}}, 4},
        ConcurrencyCase{"FloorHoldsWhenSlow", {64 * k_mib, k_mib, 10}, {{10, 40}, {11, 80}, {10, 72}}, 10},
        ConcurrencyCase{"MemoryWinsOverFloor", {8 * k_mib, k_mib, 16}, {{30, 40}}, 8},
        ConcurrencyCase{"NeverBelowOne", {0, k_mib, 0}, {{10, 40, BulkAnswer::pressure}}, 1},
        ConcurrencyCase{
            "ALimitNotFilledHolds", k_roomy, {k_to_ten, {30, 40, BulkAnswer::written, 1000, k_small_batch, 3}}, 10},
        ConcurrencyCase{"ALimitFilledOnceGrows",
                        k_roomy,
                        {k_to_ten,
                         {9, 40, BulkAnswer::written, 1000, k_small_batch, 3},
                         {1, 40, BulkAnswer::written, 1000, k_small_batch, 10}},
                        11},
        ConcurrencyCase{"PressureHalvesAnUnfilledLimit",
                        k_roomy,
                        {k_to_ten, {10, 40, BulkAnswer::pressure, 1000, k_small_batch, 2}},
                        5},
        ConcurrencyCase{"MostCaps", {64 * k_mib, k_mib, 1, 4}, {k_to_ten}, 4},
        ConcurrencyCase{"MostWinsOverFloor", {64 * k_mib, k_mib, 16, 8}, {}, 8},
        ConcurrencyCase{"UnknownBatchesLearnTheirSize", {8 * k_mib, 0, 1}, {k_to_ten, {10, 40}}, 11},
        ConcurrencyCase{"UnknownBatchesCapOnceLarge",
                        {8 * k_mib, 0, 1},
                        {k_to_ten, {1, 40, BulkAnswer::written, 1000, 2 * k_mib}},
                        4}),
    [](const testing::TestParamInfo<ConcurrencyCase>& info) { return info.param.name; });

struct ShareCase {
  size_t copies_at_once;
  // With 0 the rule sees no answer, and the case checks the starting limit.
  int storm_answers;  // answered 429, from the start
  size_t limit;
};

class WriteConcurrencyShare : public testing::TestWithParam<ShareCase> {};

// A run of 64 MiB in batches of 1 MiB whose round trip needs 5 in flight.
TEST_P(WriteConcurrencyShare, EachCopyKeepsTheFloorWithinItsShare) {
  const ConcurrencyBounds run{64 * k_mib, k_mib, 5};
  const ConcurrencyBounds share = share_of(run, GetParam().copies_at_once);
  EXPECT_EQ(limit_after(share, outcomes_of({{GetParam().storm_answers, 40, BulkAnswer::pressure}})), GetParam().limit);
}

// Four copies have 16 MiB each, room for the floor of 5, which 20 refusals cannot lower. Sixteen
// have 4 MiB each, so the cap of 4 wins over the floor. With 128 the share is half a batch, and
// one request is still allowed.
INSTANTIATE_TEST_SUITE_P(WriteConcurrency, WriteConcurrencyShare,
                         testing::Values(ShareCase{1, 0, 5}, ShareCase{0, 0, 5}, ShareCase{4, 0, 5},
                                         ShareCase{4, 20, 5}, ShareCase{16, 0, 4}, ShareCase{16, 20, 4},
                                         ShareCase{128, 0, 1}));

struct RoundTripCase {
  long long round_trip_ms;
  long long fastest_bulk_ms;
  size_t floor;
};

class WriteConcurrencyFloor : public testing::TestWithParam<RoundTripCase> {};

TEST_P(WriteConcurrencyFloor, CoversTheRoundTrip) {
  EXPECT_EQ(floor_for_round_trip(milliseconds(GetParam().round_trip_ms), milliseconds(GetParam().fastest_bulk_ms)),
            GetParam().floor);
}

// The floor is the bulk's time over what is left of it without the round trip, rounded up: 50 /
// (50 - 40) = 5, 50 / 49 gives 2, 41 / 1 gives 41. A bulk of 40 or 30 ms leaves nothing to divide
// by, hence 1.
INSTANTIATE_TEST_SUITE_P(WriteConcurrency, WriteConcurrencyFloor,
                         testing::Values(RoundTripCase{0, 50, 1}, RoundTripCase{1, 50, 2}, RoundTripCase{40, 50, 5},
                                         RoundTripCase{40, 41, 41}, RoundTripCase{40, 40, 1},
                                         RoundTripCase{40, 30, 1}));

}  // namespace
