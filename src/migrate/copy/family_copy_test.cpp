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
  std::map<std::string, std::string> finish_after;       // an index whose finish waits until another's has begun
  std::set<std::string> finish_after_stop;               // an index whose finish waits until the run has stopped
  std::atomic<StopSignal*> stop{nullptr};                // the copies' stop, as their writes saw it
  std::map<std::string, ElasticClient*> source_of_look;  // where each look ahead was taken
  std::map<std::string, int> lost_answers;               // the copies of an index that lose a bulk's answer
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
              if (order.look) trace.add("looked ahead", order.source_index);
              if (failing_writes.count(order.source_index) != 0) throw RunFailure("cannot write " + order.source_index);
              if (order.look && looked_over(order.source_index) == &worker.source)
                throw RunFailure("looked ahead over the copy's own connection");
              std::string signature = order.look ? order.look->signature : "sig-" + order.source_index;
              return WrittenCopy{order.destination_index, created.uuid, signature, 10, {}, 0};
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
            },
            [this](ElasticClient& source, const std::string& name) {
              {
                std::lock_guard<std::mutex> lock(trace.mutex);
                source_of_look[name] = &source;
              }
              return SourceLook{10, "ahead-sig-" + name, std::chrono::steady_clock::now()};
            }};
  }

  // The stop has no event to wait on: look at it every millisecond, for a
  // while at most (the test then fails on what it finds).
  void await_stop() {
    for (int i = 0; i < 10000 && !(stop.load() && stop.load()->stopped()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ElasticClient* looked_over(const std::string& index) {
    std::lock_guard<std::mutex> lock(trace.mutex);
    return source_of_look[index];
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

// While one copy runs, the next index's count and signature are read ahead
// over connections of their own, and its copy records that signature.
TEST(FamilyCopyAhead, TheNextIndexIsLookedAtWhileTheCopyBeforeRuns) {
  FamilyRun family(k_three, 1);
  EXPECT_EQ(family.copy(), "");
  EXPECT_EQ(family.fake.trace.of("looked ahead"), (std::vector<std::string>{k_2025, k_2026}));
  EXPECT_EQ(family.signatures(), (std::vector<std::string>{k_2024 + "\tsig-" + k_2024, k_2025 + "\tahead-sig-" + k_2025,
                                                           k_2026 + "\tahead-sig-" + k_2026}));
}

// Answers `GET /<name>_<n>/_count` with n; a name ending in "_fail" is
// refused.
class CountingTransport : public HttpTransport {
 public:
  const HttpSettings& settings() const override { return m_settings; }
  HttpResult attempt(const HttpRequest& request) override {
    HttpResult result;
    result.transport_ok = true;
    const std::string name = request.path.substr(1, request.path.find("/_count") - 1);
    const std::string suffix = name.substr(name.rfind('_') + 1);
    if (suffix == "fail") {
      result.status = 500;
      result.body = R"({"error":{"type":"refused","reason":"refused"},"status":500})";
    } else {
      result.status = 200;
      result.body = "{\"count\":" + suffix + "}";
    }
    return result;
  }

 private:
  HttpSettings m_settings;
};

struct CountsCase {
  size_t indices;
  int connections;  // made besides the run's own
  bool one_fails;
};

class FamilyCounts : public testing::TestWithParam<CountsCase> {};

// A large family is counted over several connections, each count landing in
// its index's place; a failure is the call's.
TEST_P(FamilyCounts, EachIndexCountedOnceInItsPlace) {
  const CountsCase& c = GetParam();
  std::atomic<int> connections{0};
  auto client = [] {
    return std::make_unique<ElasticClient>(
        ElasticClient{2, "http://es:9200", {}, std::make_unique<CountingTransport>(), {}, {"http://es:9200"}});
  };
  auto more = [&] {
    ++connections;
    return client();
  };
  std::vector<std::string> names;
  for (size_t i = 0; i < c.indices; ++i) names.push_back("plant.edge.morvane_" + std::to_string(i + 1));
  if (c.one_fails) names[c.indices / 2] = "plant.edge.morvane_fail";
  auto source = client();
  auto destination = client();
  RunTally tally;
  CopyRun run{*source, *destination, more, more, nullptr, nullptr, 100, 1, tally};
  if (c.one_fails) {
    EXPECT_THROW(family_counts(run, names), RunFailure);
    return;
  }
  std::vector<long long> counts = family_counts(run, names);
  ASSERT_EQ(counts.size(), c.indices);
  for (size_t i = 0; i < c.indices; ++i) EXPECT_EQ(counts[i], static_cast<long long>(i + 1)) << names[i];
  EXPECT_EQ(connections.load(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(Table, FamilyCounts,
                         testing::Values(CountsCase{3, 0, false}, CountsCase{31, 0, false}, CountsCase{32, 1, false},
                                         CountsCase{300, static_cast<int>(k_count_readers) - 1, false},
                                         CountsCase{300, 0, true}));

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
