#include "migrate/copy/family_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "migrate/copy/recopy.h"
#include "migrate/copy/stop_signal.h"
#include "migrate/records/signature_file.h"
#include "run_failure.h"
#include "scoped_work_directory.h"
#include "testing/scripted_transport.h"

namespace {

std::unique_ptr<ElasticClient> scripted_client(std::vector<ScriptedStep> script) {
  return std::make_unique<ElasticClient>(ElasticClient{
      3, "http://es:9200", {}, std::make_unique<ScriptedTransport>(std::move(script)), {}, {"http://es:9200"}});
}

// What a family's copies did at their ends, in the order each kind was done.
struct Trace {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<std::string>> done;  // "create", "write", "finish", "remove" -> indices

  void add(const std::string& what, const std::string& index) {
    std::lock_guard<std::mutex> lock(mutex);
    done[what].push_back(index);
    changed.notify_all();
  }
  std::vector<std::string> of(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    return done[what];
  }
  // Waits until the verification of `index` has begun, or a while has
  // passed (the test then fails on what it finds).
  void await_finish(const std::string& index) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      const auto& seen = done["finish"];
      return std::find(seen.begin(), seen.end(), index) != seen.end();
    });
  }
};

// Ends that do what the servers would, as told: a failure where a case
// says, and a write that stops once the run has stopped, as a copy does.
struct FakeFamilyEnds {
  std::set<std::string> failing_writes;
  std::set<std::string> failing_finishes;
  std::set<std::string> failing_creations;
  std::map<std::string, std::string> finish_after;  // an index whose finish waits until another's has begun
  std::set<std::string> finish_after_stop;          // an index whose finish waits until the run has stopped
  std::atomic<StopSignal*> stop{nullptr};           // the copies' stop, as their writes saw it
  std::map<std::string, int> lost_answers;          // the copies of an index that lose a bulk's answer
  Trace trace;

  FamilyCopyEnds ends() {
    return {[this](const CopyConnections&, const std::string& name) -> std::function<CreatedIndex()> {
              return [this, name] {
                trace.add("create", name);
                if (failing_creations.count(name) != 0) throw RunFailure("cannot create " + name);
                return CreatedIndex{"uuid-" + name, 0};
              };
            },
            [this](CopyWorker& worker, const CopyOrder& order) {
              stop = &worker.stop;
              CreatedIndex created = order.create();
              if (worker.stop.stopped()) worker.stop.rethrow();
              if (lose_answer(order.source_index))
                throw RunFailure("lost the answer for " + order.source_index, 1, FailureKind::bulk_answer_lost);
              trace.add("write", order.source_index);
              if (failing_writes.count(order.source_index) != 0) throw RunFailure("cannot write " + order.source_index);
              return WrittenCopy{order.destination_index, created.uuid, "sig-" + order.source_index, 10, {}, 0};
            },
            [this](ElasticClient&, CopyDisplay&, const WrittenCopy& copy) {
              trace.add("finish", copy.index);
              auto waits = finish_after.find(copy.index);
              if (waits != finish_after.end()) trace.await_finish(waits->second);
              if (finish_after_stop.count(copy.index) != 0) await_stop();
              if (failing_finishes.count(copy.index) != 0) throw RunFailure("cannot verify " + copy.index);
              return copy.sent;
            },
            [this](ElasticClient&, const std::string& index) { trace.add("remove", index); },
            [this](ElasticClient&, const WrittenCopy& failed) {
              EXPECT_EQ(failed.created_uuid, "uuid-" + failed.index);
              trace.add("discard", failed.index);
            }};
  }

  // The stop has no event to wait on: look at it every millisecond, for a
  // while at most (the test then fails on what it finds).
  void await_stop() {
    for (int i = 0; i < 10000 && !(stop.load() && stop.load()->stopped()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  bool lose_answer(const std::string& index) {
    std::lock_guard<std::mutex> lock(trace.mutex);
    auto lost = lost_answers.find(index);
    if (lost == lost_answers.end() || lost->second == 0) return false;
    --lost->second;
    return true;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A family of indices copied with the fake ends: its records, its failure.
struct FamilyRun {
  explicit FamilyRun(const std::vector<std::string>& indices, int jobs) : m_indices(indices), m_jobs(jobs) {}

  // The fence of every destination handle; none by default.
  std::function<void()> fence;
  FakeFamilyEnds fake;

  // Copies the family; returns the failure's message, empty when none.
  std::string copy() {
    std::vector<ScriptedStep> counts;
    counts.reserve(m_indices.size());
    for (const auto& name : m_indices) counts.push_back({"GET /" + name + "/_count", 200, "{\"count\":10}"});
    auto source = scripted_client(counts);
    auto destination = scripted_client({});
    auto make_destination = [this] {
      auto made = scripted_client({});
      made->fence = fence;
      return made;
    };
    RunTally tally;
    CopyRun run{*source, *destination, [] { return scripted_client({}); }, make_destination, nullptr, nullptr, 100,
                m_jobs,  tally};
    rapidjson::Document mapping(rapidjson::kObjectType);
    TimeSeriesFamily family{mapping, "plant.edge.morvane", no_transform, {}};
    ProgressFile progress;
    try {
      FamilyCopy(run, family, progress, fake.ends()).copy(m_indices);
    } catch (const RunFailure& failure) {
      return failure.what();
    }
    return "";
  }

  std::vector<std::string> recorded() const { return lines_of(ScopedWorkDirectory::text_of(ProgressFile::k_name)); }
  std::vector<std::string> signatures() const { return lines_of(ScopedWorkDirectory::text_of(SignatureFile::k_name)); }

 private:
  ScopedWorkDirectory m_directory{"family_copy_test"};
  std::vector<std::string> m_indices;
  int m_jobs;
};

const std::vector<std::string> k_three = {"plant.edge.morvane_2024", "plant.edge.morvane_2025",
                                          "plant.edge.morvane_2026"};

struct OneAtATimeCase {
  const char* what;
  std::set<std::string> failing_writes;
  std::set<std::string> failing_finishes;
  std::map<std::string, std::string> finish_after;
  const char* failure;                // empty: none
  std::vector<std::string> written;   // in order
  std::vector<std::string> recorded;  // in order
  std::vector<std::string> removed;   // indices created ahead, removed again
};

void PrintTo(const OneAtATimeCase& c, std::ostream* out) { *out << c.what; }

class FamilyCopyOneAtATime : public testing::TestWithParam<OneAtATimeCase> {};

TEST_P(FamilyCopyOneAtATime, RecordsInOrderAndNothingAfterAFailure) {
  const OneAtATimeCase& c = GetParam();
  FamilyRun family(k_three, 1);
  family.fake.failing_writes = c.failing_writes;
  family.fake.failing_finishes = c.failing_finishes;
  family.fake.finish_after = c.finish_after;
  EXPECT_EQ(family.copy(), c.failure);
  if (c.failing_finishes.empty()) {
    EXPECT_EQ(family.fake.trace.of("write"), c.written);
  }
  EXPECT_EQ(family.recorded(), c.recorded);
  EXPECT_EQ(family.signatures().size(), c.recorded.size());
  EXPECT_EQ(family.fake.trace.of("remove"), c.removed);
}

const std::string& k_2024 = k_three[0];
const std::string& k_2025 = k_three[1];
const std::string& k_2026 = k_three[2];

INSTANTIATE_TEST_SUITE_P(
    Table, FamilyCopyOneAtATime,
    testing::Values(
        OneAtATimeCase{"all copied", {}, {}, {}, "", k_three, k_three, {}},
        // The first copy's verification outlasts the second's: the records
        // keep the order the copies were written in.
        OneAtATimeCase{"verified out of order", {}, {}, {{k_2024, k_2025}}, "", k_three, k_three, {}},
        // The index created ahead for the next copy is removed again.
        OneAtATimeCase{
            "the first write fails", {k_2024}, {}, {}, "cannot write plant.edge.morvane_2024", {k_2024}, {}, {k_2025}},
        OneAtATimeCase{"the last write fails",
                       {k_2026},
                       {},
                       {},
                       "cannot write plant.edge.morvane_2026",
                       k_three,
                       {k_2024, k_2025},
                       {}},
        // The third copy, verified before the second failed, is not
        // recorded either.
        OneAtATimeCase{"a verification fails",
                       {},
                       {k_2025},
                       {{k_2025, k_2026}},
                       "cannot verify plant.edge.morvane_2025",
                       {},
                       {k_2024},
                       {}}));

// A copy verified before the next one's verification failed is recorded,
// though its own verification ends after that failure.
TEST(FamilyCopyRecords, AVerifiedCopyIsRecordedThoughALaterOneFailedFirst) {
  FamilyRun family(k_three, 1);
  family.fake.failing_finishes = {k_2025};
  family.fake.finish_after_stop = {k_2024};
  EXPECT_EQ(family.copy(), "cannot verify plant.edge.morvane_2025");
  EXPECT_EQ(family.recorded(), std::vector<std::string>{k_2024});
  EXPECT_EQ(family.signatures().size(), 1U);
}

// The run's fence is asked before each record: once another run holds the
// destination, no further copy is recorded.
TEST(FamilyCopyFence, NoRecordOnceTheFenceCloses) {
  FamilyRun family(k_three, 1);
  std::mutex mutex;
  int asked = 0;
  family.fence = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (++asked > 1) throw RunFailure("taken over");
  };
  EXPECT_EQ(family.copy(), "taken over");
  EXPECT_EQ(family.recorded(), std::vector<std::string>{k_2024});
}

// With --jobs, each index is claimed once: written once, recorded once, in
// the order its own thread wrote it.
struct JobsCase {
  int jobs;
  size_t indices;
};

class FamilyCopyJobs : public testing::TestWithParam<JobsCase> {};

TEST_P(FamilyCopyJobs, EachIndexClaimedOnce) {
  std::vector<std::string> indices;
  indices.reserve(GetParam().indices);
  for (size_t i = 0; i < GetParam().indices; ++i) indices.push_back("plant.edge.morvane_" + std::to_string(2000 + i));
  FamilyRun family(indices, GetParam().jobs);
  EXPECT_EQ(family.copy(), "");
  auto written = family.fake.trace.of("write");
  auto created = family.fake.trace.of("create");
  auto recorded = family.recorded();
  std::sort(written.begin(), written.end());
  std::sort(created.begin(), created.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(written, indices);
  EXPECT_EQ(created, indices);
  EXPECT_EQ(recorded, indices);
  EXPECT_EQ(family.fake.trace.of("remove"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, FamilyCopyJobs,
                         testing::Values(JobsCase{2, 2}, JobsCase{2, 5}, JobsCase{4, 3}, JobsCase{3, 9}));

// A failing copy stops the others, and its failure is the one thrown; what
// is recorded was written once.
TEST(FamilyCopyJobs, AFailureStopsEveryThread) {
  std::vector<std::string> indices;
  indices.reserve(8);
  for (int i = 0; i < 8; ++i) indices.push_back("plant.edge.morvane_" + std::to_string(2000 + i));
  FamilyRun family(indices, 2);
  family.fake.failing_writes = {indices[2]};
  EXPECT_EQ(family.copy(), "cannot write plant.edge.morvane_2002");
  auto recorded = family.recorded();
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), indices[2]), 0);
  auto written = family.fake.trace.of("write");
  for (const auto& name : recorded) EXPECT_EQ(std::count(written.begin(), written.end(), name), 1) << name;
  // Only an index whose copy never began is removed: one created, never written.
  auto created = family.fake.trace.of("create");
  for (const auto& name : family.fake.trace.of("remove")) {
    EXPECT_EQ(std::count(written.begin(), written.end(), name), 0) << name;
    EXPECT_EQ(std::count(created.begin(), created.end(), name), 1) << name;
  }
}

// A copy that loses a bulk's answer begins again into an index created
// afresh, once its own is deleted, while the other copies go on; it is
// recorded once. After the last copy allowed the run fails, with nothing of
// that index recorded.
struct RecopyCase {
  int jobs;
  int lost;                           // copies of 2025 that lose an answer
  bool fails;                         // the run ends with 2025's lost answer
  std::vector<std::string> recorded;  // sorted
};

void PrintTo(const RecopyCase& c, std::ostream* out) { *out << "jobs " << c.jobs << ", " << c.lost << " lost"; }

class FamilyCopyRecopy : public testing::TestWithParam<RecopyCase> {};

TEST_P(FamilyCopyRecopy, CopiesAgainWhatLostAnAnswerAndRecordsItOnce) {
  const RecopyCase& c = GetParam();
  FamilyRun family(k_three, c.jobs);
  family.fake.lost_answers = {{k_2025, c.lost}};
  std::string failure = family.copy();
  auto recorded = family.recorded();
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), k_2025), c.fails ? 0 : 1);
  // Side by side, the third copy may be recorded before the second gives up.
  if (c.jobs == 1 || !c.fails) {
    EXPECT_EQ(recorded, c.recorded);
  }
  EXPECT_EQ(family.signatures().size(), recorded.size());
  auto created = family.fake.trace.of("create");
  EXPECT_EQ(std::count(created.begin(), created.end(), k_2025), std::min(c.lost + 1, k_copy_attempts));
  auto discarded = family.fake.trace.of("discard");
  EXPECT_EQ(discarded, std::vector<std::string>(static_cast<size_t>(std::min(c.lost, k_copy_attempts - 1)), k_2025));
  if (c.fails) {
    EXPECT_EQ(
        failure.rfind("lost the answer for plant.edge.morvane_2025; plant.edge.morvane_2025 was copied 4 times", 0), 0u)
        << failure;
  } else {
    EXPECT_EQ(failure, "");
    auto written = family.fake.trace.of("write");
    EXPECT_EQ(std::count(written.begin(), written.end(), k_2025), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FamilyCopyRecopy,
                         testing::Values(RecopyCase{1, 1, false, k_three}, RecopyCase{2, 1, false, k_three},
                                         RecopyCase{1, 3, false, k_three}, RecopyCase{1, 4, true, {k_2024}},
                                         RecopyCase{2, 9, true, {}}));

}  // namespace
