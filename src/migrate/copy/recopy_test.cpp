#include "migrate/copy/recopy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run_failure.h"
#include "testing/failure_of.h"
#include "testing/scripted_transport.h"

namespace {

// What one copy does at the write end: writes every document, loses the
// answer of a bulk request, or fails otherwise.
enum class Outcome { written, answer_lost, other_failure };

// Attempts over a script of outcomes: each copy creates its index (uuid-1,
// uuid-2, ...) and ends as the script says; what was deleted and said is
// kept.
struct FakeAttempts {
  std::vector<Outcome> outcomes;
  bool discard_refused = false;  // the index is no longer the one created
  int created = 0;
  std::vector<std::string> discarded;  // uuids
  std::vector<std::string> said;

  CopyAttempts attempts() {
    return {[this](const CopyOrder& order) { return write(order); },
            [this] { return std::function<CreatedIndex()>([this] { return create(); }); },
            [this](const WrittenCopy& failed) {
              if (discard_refused) throw RunFailure("The index dst is no longer the index this run created");
              discarded.push_back(failed.index + " " + failed.created_uuid);
            },
            [this](const std::string& line) { said.push_back(line); }};
  }

  CopyOrder order() {
    return {"src", "dst", no_transform, [this] { return create(); }};
  }

  CreatedIndex create() { return {"uuid-" + std::to_string(++created), 1}; }

  WrittenCopy write(const CopyOrder& order) {
    CreatedIndex index = order.create();
    size_t copy = static_cast<size_t>(created) - 1;
    Outcome outcome = copy < outcomes.size() ? outcomes[copy] : Outcome::written;
    if (outcome == Outcome::answer_lost)
      throw RunFailure("bulk of 'dst' on http://es:9200 failed: node http://es:9201: Connection reset by peer", 1,
                       FailureKind::bulk_answer_lost);
    if (outcome == Outcome::other_failure) throw RunFailure("bulk of 'dst' on http://es:9200 failed: HTTP 500");
    return {order.destination_index, index.uuid, "sig", 10, {}, index.replicas};
  }
};

const std::string k_lost = "bulk of 'dst' on http://es:9200 failed: node http://es:9201: Connection reset by peer";

struct RecopyRow {
  const char* what;
  std::vector<Outcome> outcomes;
  bool discard_refused;
  std::string failure;                 // empty: the copy returned
  std::string written_uuid;            // of the copy returned
  std::vector<std::string> discarded;  // index and uuid
  std::vector<std::string> said;
};

void PrintTo(const RecopyRow& c, std::ostream* out) { *out << c.what; }

class Recopy : public testing::TestWithParam<RecopyRow> {};

TEST_P(Recopy, OnlyALostAnswerCopiesTheIndexAgainIntoAnIndexOfItsOwn) {
  const RecopyRow& c = GetParam();
  FakeAttempts fake;
  fake.outcomes = c.outcomes;
  fake.discard_refused = c.discard_refused;
  WrittenCopy written;
  std::string failure = failure_of([&] {
    StopSignal stop;
    written = write_with_recopies(fake.attempts(), fake.order(), stop);
  });
  EXPECT_EQ(failure, c.failure);
  if (c.failure.empty()) {
    EXPECT_EQ(written.created_uuid, c.written_uuid);
  }
  EXPECT_EQ(fake.discarded, c.discarded);
  EXPECT_EQ(fake.said, c.said);
}

std::string again(int attempt) {
  return "Copying src to dst again (attempt " + std::to_string(attempt) +
         " of 4): the answer of a bulk request was lost (" + k_lost +
         "), and a bulk request is never sent again, so the index this run created is deleted and its copy begins "
         "afresh";
}

const std::string k_four_times = k_lost +
                                 "; dst was copied 4 times, and each copy lost the answer of a bulk request: run the "
                                 "same command again once the destination's nodes answer steadily";

using O = Outcome;

INSTANTIATE_TEST_SUITE_P(
    Table, Recopy,
    testing::Values(RecopyRow{"written at once", {}, false, "", "uuid-1", {}, {}},
                    RecopyRow{"one answer lost", {O::answer_lost}, false, "", "uuid-2", {"dst uuid-1"}, {again(2)}},
                    RecopyRow{"three answers lost",
                              {O::answer_lost, O::answer_lost, O::answer_lost},
                              false,
                              "",
                              "uuid-4",
                              {"dst uuid-1", "dst uuid-2", "dst uuid-3"},
                              {again(2), again(3), again(4)}},
                    // The last copy's index stays, unrecorded, for the next run's question.
                    RecopyRow{"every copy loses an answer",
                              {O::answer_lost, O::answer_lost, O::answer_lost, O::answer_lost},
                              false,
                              k_four_times,
                              "",
                              {"dst uuid-1", "dst uuid-2", "dst uuid-3"},
                              {again(2), again(3), again(4)}},
                    RecopyRow{"another failure",
                              {O::other_failure},
                              false,
                              "bulk of 'dst' on http://es:9200 failed: HTTP 500",
                              "",
                              {},
                              {}},
                    RecopyRow{"another failure after a lost answer",
                              {O::answer_lost, O::other_failure},
                              false,
                              "bulk of 'dst' on http://es:9200 failed: HTTP 500",
                              "",
                              {"dst uuid-1"},
                              {again(2)}},
                    // Someone else's index under the name: nothing deleted, nothing
                    // copied again.
                    RecopyRow{
                        "the index was replaced",
                        {O::answer_lost},
                        true,
                        k_lost,
                        "",
                        {},
                        {"The copy of src to dst does not begin again: The index dst is no longer the index this run "
                         "created"}}));

// Once the run has stopped (another copy failed, or Ctrl-C), a copy that lost
// an answer does not begin again: the run ends with the failure that stopped
// it.
TEST(Recopy, NoCopyAgainOnceTheRunHasStopped) {
  FakeAttempts fake;
  fake.outcomes = {O::answer_lost};
  StopSignal stop;
  stop.fail(std::make_exception_ptr(RunFailure("scan of 'other' failed: HTTP 500")));
  EXPECT_EQ(failure_of([&] { write_with_recopies(fake.attempts(), fake.order(), stop); }),
            "scan of 'other' failed: HTTP 500");
  EXPECT_EQ(fake.discarded, std::vector<std::string>{});
  EXPECT_EQ(fake.created, 1);
}

// A copy's own stop: its lost answer stops it alone, any other failure of
// its own stops the run at once, and the run's stop stops it.
struct CopyStopCase {
  const char* what;
  FailureKind kind;
  bool run_stopped;
};

void PrintTo(const CopyStopCase& c, std::ostream* out) { *out << c.what; }

class CopyStop : public testing::TestWithParam<CopyStopCase> {};

TEST_P(CopyStop, OnlyALostAnswerStaysWithTheCopy) {
  StopSignal run;
  StopSignal copy(run);
  copy.fail(std::make_exception_ptr(RunFailure("bulk failed", 1, GetParam().kind)));
  EXPECT_TRUE(copy.stopped());
  EXPECT_EQ(run.stopped(), GetParam().run_stopped);
  EXPECT_EQ(failure_of([&] { copy.rethrow(); }), "bulk failed");
  EXPECT_EQ(failure_of([&] { run.rethrow(); }), GetParam().run_stopped ? "bulk failed" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, CopyStop,
                         testing::Values(CopyStopCase{"lost", FailureKind::bulk_answer_lost, false},
                                         CopyStopCase{"other", FailureKind::ends_run, true}),
                         [](const testing::TestParamInfo<CopyStopCase>& info) { return std::string(info.param.what); });

TEST(CopyStop, TheRunsStopStopsTheCopy) {
  StopSignal run;
  StopSignal copy(run);
  run.fail(std::make_exception_ptr(RunFailure("scan failed")));
  EXPECT_TRUE(copy.stopped());
  EXPECT_EQ(failure_of([&] { copy.rethrow(); }), "scan failed");
}

// What fails after the copy's first failure is its consequence: it neither
// replaces that failure nor stops the run.
TEST(CopyStop, AFailureAfterALostAnswerStaysWithTheCopy) {
  StopSignal run;
  StopSignal copy(run);
  copy.fail(std::make_exception_ptr(RunFailure("bulk lost", 1, FailureKind::bulk_answer_lost)));
  copy.fail(std::make_exception_ptr(RunFailure("bulk refused")));
  EXPECT_FALSE(run.stopped());
  EXPECT_EQ(failure_of([&] { copy.rethrow(); }), "bulk lost");
}

// The index of a failed copy is deleted only while it is still the one that
// copy created: someone else's index under its name stays, and the run
// fails as a copy whose index was replaced does.
struct DiscardCase {
  const char* what;
  std::vector<ScriptedStep> script;  // every step asked for, no more
  std::string failure;
};

void PrintTo(const DiscardCase& c, std::ostream* out) { *out << c.what; }

class DiscardCopy : public testing::TestWithParam<DiscardCase> {};

TEST_P(DiscardCopy, DeletesOnlyTheIndexTheCopyCreated) {
  auto es = std::make_unique<ElasticClient>(ElasticClient{
      3, "http://es:9200", {}, std::make_unique<ScriptedTransport>(GetParam().script), {}, {"http://es:9200"}});
  EXPECT_EQ(failure_of([&] { discard_copy(*es, {"dst", "uuid-1", "", 0, {}, 0}); }), GetParam().failure);
}

std::string uuid_answer(const std::string& uuid) {
  return R"({"dst":{"settings":{"index":{"uuid":")" + uuid + R"("}}}})";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscardCopy,
    testing::Values(
        DiscardCase{
            "its own",
            {{"GET /dst/_settings", 200, uuid_answer("uuid-1")}, {"DELETE /dst", 200, R"({"acknowledged":true})"}},
            ""},
        DiscardCase{"another's",
                    {{"GET /dst/_settings", 200, uuid_answer("uuid-9")}},
                    "The index dst at http://es:9200 is no longer the index this run created (uuid uuid-1, now "
                    "uuid-9): it was deleted and created again during the copy. The copy is incomplete and the index "
                    "is not recorded as migrated: run the same command again to copy it afresh."}));

}  // namespace
