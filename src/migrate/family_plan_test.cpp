/*
 * Tests the family decisions on plain data, with no server. One table drives decide_family
 * together with skipped_as_recorded, a second drives needs_content_comparison, and the last tests
 * cover recorded members missing at the destination and closed members at the source. The tables
 * share the records and sights of one index, "b": the signature in a sight is fixed, so a case
 * chooses between a matching, an outdated and an absent signature through its records.
 */
#include "migrate/family_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_failure.h"

namespace {

using Names = std::vector<std::string>;

// One family's state on plain data, and what the run decides for it.
struct DecisionCase {
  // Becomes the end of the test's name, so it has to be unique in the table and hold only letters,
  // digits and underscores.
  const char* label;
  FamilyNames names;
  Records records;
  std::vector<RecordedSight> seen;  // none: no catch-up
  Names to_migrate;
  Names to_delete;
  Names skipped;
  std::vector<std::pair<std::string, ChangeSeen>> changed;
  Names confirmed;
};

class DecideFamily : public testing::TestWithParam<DecisionCase> {};

// Lists are compared with their order: copies in the source's order, deletions sorted. The skipped
// members are checked twice because they are computed in two ways, as a number by subtraction and
// as names by a search.
TEST_P(DecideFamily, CopiesDeletesSkipsAndConfirmsAsTheRecordsAndTheCatchUpSay) {
  const auto& c = GetParam();
  FamilyDecision decision = decide_family(c.names, c.records, c.seen);
  EXPECT_EQ(decision.to_migrate, c.to_migrate);
  EXPECT_EQ(decision.to_delete, c.to_delete);
  EXPECT_EQ(skipped_as_recorded(c.names.source, decision), c.skipped);
  EXPECT_EQ(decision.skipped, c.skipped.size());
  std::vector<std::pair<std::string, ChangeSeen>> changed;
  for (const auto& change : decision.changed) changed.emplace_back(change.name, change.seen);
  EXPECT_EQ(changed, c.changed);
  Names confirmed;
  for (const auto& [name, signature] : decision.confirmed) {
    confirmed.push_back(name);
    // A confirmed member has to carry the signature of its sight, since the records hold none for
    // it.
    EXPECT_EQ(signature, "sig-now") << name;
  }
  EXPECT_EQ(confirmed, c.confirmed);
}

// A sight of recorded index "b": its counts at both ends, its source's
// signature now ("sig-now"), and the content comparison when one was made.
RecordedSight sight_of_b(long long source_count, long long destination_count,
                         std::optional<bool> same_content = std::optional<bool>()) {
  // Without the last argument same_content is unset, meaning that no comparison was made; that
  // differs from false, a comparison that found a difference.
  return {"b", source_count, destination_count, "sig-now", same_content};
}

// Only b is at both ends, so only b can be seen by a catch-up. The unrecorded a and c are copied
// in each decision case that uses these names.
const FamilyNames k_both_ends{{"a", "b", "c"}, {"b"}};
// The three records of b differ only in its signature: equal to the one in the sights, an older
// one, or none.
const Records k_b_signed{{"b"}, {{"b", "sig-now"}}};
const Records k_b_signed_before{{"b"}, {{"b", "sig-before"}}};
const Records k_b_unsigned{{"b"}, {}};

// The values follow the fields of DecisionCase in order. In "unrecorded_at_the_destination", z
// exists only at the destination and is deleted with nothing copied in its place.
// "changed_by_counts" pairs a matching signature with counts of 10 and 8, to show that the counts
// decide first. "counts_differ_without_signature" has the destination ahead, 7 to 10, which is a
// change just as well. Only "confirmed_by_content" expects a confirmed name: "unchanged_signature"
// skips b too, but has nothing new to record.
INSTANTIATE_TEST_SUITE_P(
    Table, DecideFamily,
    testing::Values(
        DecisionCase{"unrecorded", {{"a", "b"}, {}}, {}, {}, {"a", "b"}, {}, {}, {}, {}},
        DecisionCase{
            "unrecorded_at_the_destination", {{"a", "b"}, {"b", "z"}}, {}, {}, {"a", "b"}, {"b", "z"}, {}, {}, {}},
        DecisionCase{"recorded", k_both_ends, k_b_unsigned, {}, {"a", "c"}, {}, {"b"}, {}, {}},
        DecisionCase{"changed_by_counts",
                     k_both_ends,
                     k_b_signed,
                     {sight_of_b(10, 8)},
                     {"a", "b", "c"},
                     {"b"},
                     {},
                     {{"b", ChangeSeen::counts}},
                     {}},
        DecisionCase{"changed_by_signature",
                     k_both_ends,
                     k_b_signed_before,
                     {sight_of_b(10, 10)},
                     {"a", "b", "c"},
                     {"b"},
                     {},
                     {{"b", ChangeSeen::signature}},
                     {}},
        DecisionCase{
            "unchanged_signature", k_both_ends, k_b_signed, {sight_of_b(10, 10)}, {"a", "c"}, {}, {"b"}, {}, {}},
        DecisionCase{"changed_by_content",
                     k_both_ends,
                     k_b_unsigned,
                     {sight_of_b(10, 10, false)},
                     {"a", "b", "c"},
                     {"b"},
                     {},
                     {{"b", ChangeSeen::content}},
                     {}},
        DecisionCase{"confirmed_by_content",
                     k_both_ends,
                     k_b_unsigned,
                     {sight_of_b(10, 10, true)},
                     {"a", "c"},
                     {},
                     {"b"},
                     {},
                     {"b"}},
        DecisionCase{"counts_differ_without_signature",
                     k_both_ends,
                     k_b_unsigned,
                     {sight_of_b(7, 10)},
                     {"a", "b", "c"},
                     {"b"},
                     {},
                     {{"b", ChangeSeen::counts}},
                     {}}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.label); });

// A catch-up compares contents only where nothing cheaper can tell.
struct ContentCase {
  const char* label;
  Records records;
  RecordedSight sight;
  bool compared;
};

class NeedsContentComparison : public testing::TestWithParam<ContentCase> {};

TEST_P(NeedsContentComparison, OnlyForEqualCountsWithoutASignature) {
  const auto& c = GetParam();
  EXPECT_EQ(needs_content_comparison(c.sight, c.records), c.compared);
}

// Counts of 5 and 4 already prove a change, and with 5 and 5 a recorded signature can tell, so
// only the unsigned equal pair is left to compare.
INSTANTIATE_TEST_SUITE_P(Table, NeedsContentComparison,
                         testing::Values(ContentCase{"unsigned_equal_counts", k_b_unsigned, sight_of_b(5, 5), true},
                                         ContentCase{"unsigned_counts_differ", k_b_unsigned, sight_of_b(5, 4), false},
                                         ContentCase{"signed_equal_counts", k_b_signed, sight_of_b(5, 5), false}),
                         [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.label); });

// Recorded members missing at the destination, and closed members at the
// source, stop the plan before anything is decided.
TEST(FamilyChecks, ARecordedMemberMissingAtTheDestinationIsNamedWithTheDestination) {
  // b is recorded and at the destination, so nothing is thrown. Adding a to the records below,
  // which only the source has, is what makes the check fail.
  EXPECT_NO_THROW(check_recorded_indices_present({"b"}, k_both_ends, "http://dest:9207"));
  try {
    check_recorded_indices_present({"a", "b"}, k_both_ends, "http://dest:9207");
    // Reached only when nothing was thrown. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    std::string message = failure.what();
    EXPECT_NE(message.find("records a as migrated, but the destination http://dest:9207 has no such index"),
              std::string::npos)
        << message;
  }
}

TEST(FamilyChecks, AClosedSourceMemberIsNamed) {
  // The expected names are those of the second list that the first lacks, in order: b and d here,
  // and none when the lists are equal.
  EXPECT_EQ(closed_members({{"a", "c"}, {"a", "b", "c", "d"}}), (Names{"b", "d"}));
  EXPECT_EQ(closed_members({{"a"}, {"a"}}), Names{});
}

}  // namespace
