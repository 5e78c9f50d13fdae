#include "migrate/copy/index_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_failure.h"

namespace {

struct SourceHit {
  std::string source;
  bool non_finite;
  std::string id;
};

struct WriteCall {
  std::vector<std::string> bodies;
  std::vector<bool> non_finite;
  std::vector<std::string> source_ids;
  size_t yielded_before;  // documents the scan had yielded when the call came
  bool scan_ended;
  long long displayed;  // documents the copy had reported read when the call came
};

// Both ends of a copy over hits held in memory: the reader yields them (its
// scroll "cleared" however the scan ends), the writer keeps what it was
// handed and may fail or dawdle at a chosen call.
struct FakeEnds {
  std::vector<SourceHit> hits;
  size_t fail_read_after = SIZE_MAX;  // documents yielded before the read fails
  size_t fail_write_at = SIZE_MAX;    // the write call (from 0) that fails
  std::chrono::milliseconds write_delay{0};
  std::function<BulkAnswer(size_t call)> answer_of = [](size_t) { return BulkAnswer::written; };
  size_t memory_budget_bytes = k_write_memory_budget;

  std::atomic<size_t> yielded{0};
  std::atomic<bool> scan_ended{false};
  std::atomic<bool> scroll_cleared{false};
  std::atomic<long long> displayed{0};
  std::atomic<size_t> written{0};
  std::atomic<size_t> attempts{0};    // write calls begun
  std::atomic<size_t> most_ahead{0};  // the reader's lead over the writers, in documents
  size_t writers = 1;
  std::atomic<size_t> sending{0};       // write calls under way now
  std::atomic<size_t> most_sending{0};  // the most at once
  std::atomic<size_t> held{0};          // bytes of the batches under way, bodies and request
  std::atomic<size_t> most_held{0};
  std::mutex calls_mutex;
  std::vector<size_t> limits;  // each number of requests allowed in flight, as told
  std::vector<WriteCall> calls;
  std::vector<size_t> writers_used;

  CopyEnds ends() {
    ConcurrencyBounds bounds = write_bounds(1);
    bounds.most = writers;
    bounds.memory_budget_bytes = memory_budget_bytes;
    return {[this](const HitVisitor& visit) { read(visit); },
            [this](size_t writer, const std::vector<DocumentBody>& batch) { return write(writer, batch); }, bounds,
            [this](size_t limit) {
              std::lock_guard<std::mutex> lock(calls_mutex);
              limits.push_back(limit);
            }};
  }

  void read(const HitVisitor& visit) {
    struct Clear {
      std::atomic<bool>& cleared;
      ~Clear() { cleared = true; }
    } clear{scroll_cleared};
    for (const SourceHit& hit : hits) {
      if (yielded == fail_read_after) throw RunFailure("scan of 'x' failed: HTTP 404 search_context_missing_exception");
      ++yielded;
      most_ahead = std::max<size_t>(most_ahead, yielded - written);
      visit(Hit{hit.source, hit.id, hit.non_finite});
    }
    scan_ended = true;
  }

  WriteResult write(size_t writer, const std::vector<DocumentBody>& batch) {
    const size_t call_number = attempts++;
    if (call_number == fail_write_at) throw RunFailure("bulk of 'y' failed: HTTP 500");
    size_t bytes = 0;
    for (const DocumentBody& body : batch) bytes += 2 * body.json.size();
    const size_t now_sending = ++sending;
    const size_t now_held = held += bytes;
    most_sending = std::max<size_t>(most_sending, now_sending);
    most_held = std::max<size_t>(most_held, now_held);
    std::this_thread::sleep_for(write_delay);
    held -= bytes;
    --sending;
    WriteCall call{{}, {}, {}, yielded, scan_ended, displayed};
    for (const DocumentBody& body : batch) {
      call.bodies.push_back(body.json);
      call.non_finite.push_back(body.non_finite);
      call.source_ids.push_back(body.source_id);
    }
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.push_back(std::move(call));
    writers_used.push_back(writer);
    written += batch.size();
    return {answer_of(call_number), std::chrono::microseconds(0)};
  }

  // Runs the copy; the failure's message, or "" when it completed.
  std::string copy(long long batch_size, DocumentTransform transform = transform_2_to_3, StopSignal* shared = nullptr) {
    StopSignal own;
    StopSignal& stop = shared ? *shared : own;
    try {
      sent = copy_documents(ends(), {"2016-01.edge.morvane", transform, batch_size, [this] { ++displayed; }}, stop);
    } catch (const RunFailure& failure) {
      return failure.what();
    }
    return "";
  }

  long long sent = -1;
};

// Document k of the source, and what the sample transform makes of it.
SourceHit source_hit(int k) {
  std::string i = std::to_string(k);
  std::string id = "AV" + i;
  switch (k % 3) {
    case 0: return {R"({"i":)" + i + R"(,"numValue":null})", false, id};
    case 1: return {R"({"i":)" + i + R"(,"numValue":)" + i + "}", false, id};
    default: return {R"({"i":)" + i + R"(,"numValue":NaN,"f":Infinity})", true, id};
  }
}

std::string transformed(int k) {
  std::string i = std::to_string(k);
  switch (k % 3) {
    case 0: return R"({"i":)" + i + "}";
    case 1: return R"({"i":)" + i + R"(,"numValue":)" + i + "}";
    default: return R"({"i":)" + i + R"(,"f":Infinity})";
  }
}

std::vector<SourceHit> source_hits(int documents) {
  std::vector<SourceHit> hits;
  hits.reserve(documents);
  for (int k = 0; k < documents; ++k) hits.push_back(source_hit(k));
  return hits;
}

struct BatchCase {
  int documents;
  long long batch_size;
  std::vector<size_t> call_sizes;
};

class CopyDocuments : public testing::TestWithParam<BatchCase> {};

TEST_P(CopyDocuments, WritesEveryDocumentOnceInBatches) {
  const BatchCase& c = GetParam();
  FakeEnds fake;
  fake.hits = source_hits(c.documents);
  ASSERT_EQ(fake.copy(c.batch_size), "");

  EXPECT_EQ(fake.sent, c.documents);
  EXPECT_EQ(fake.displayed, c.documents);
  EXPECT_TRUE(fake.scroll_cleared);
  std::vector<size_t> sizes;
  for (const WriteCall& call : fake.calls) sizes.push_back(call.bodies.size());
  ASSERT_EQ(sizes, c.call_sizes);

  std::vector<std::string> written, ids;
  std::vector<bool> written_non_finite;
  size_t sent = 0;
  for (size_t n = 0; n < fake.calls.size(); ++n) {
    const WriteCall& call = fake.calls[n];
    SCOPED_TRACE("write call " + std::to_string(n));
    sent += call.bodies.size();
    // The display has counted every document of a batch before it is sent.
    EXPECT_GE(call.displayed, static_cast<long long>(sent));
    // A full batch goes out once the next document has arrived, the last
    // one once the scan has ended.
    if (n + 1 == fake.calls.size()) {
      EXPECT_TRUE(call.scan_ended);
    } else {
      EXPECT_GE(call.yielded_before, sent + 1);
    }
    written.insert(written.end(), call.bodies.begin(), call.bodies.end());
    written_non_finite.insert(written_non_finite.end(), call.non_finite.begin(), call.non_finite.end());
    ids.insert(ids.end(), call.source_ids.begin(), call.source_ids.end());
  }

  std::vector<std::string> expected, expected_ids;
  std::vector<bool> expected_non_finite;
  for (int k = 0; k < c.documents; ++k) {
    expected.push_back(transformed(k));
    expected_non_finite.push_back(fake.hits[k].non_finite);
    expected_ids.push_back(fake.hits[k].id);
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written_non_finite, expected_non_finite);
  EXPECT_EQ(ids, expected_ids);
}

INSTANTIATE_TEST_SUITE_P(Table, CopyDocuments,
                         testing::Values(BatchCase{0, 3, {}}, BatchCase{3, 3, {3}}, BatchCase{4, 3, {3, 1}},
                                         BatchCase{6, 3, {3, 3}}, BatchCase{7, 3, {3, 3, 1}},
                                         BatchCase{3, 1, {1, 1, 1}}, BatchCase{3, 0, {1, 1, 1}},
                                         BatchCase{3, -5, {1, 1, 1}}, BatchCase{5, 1024, {5}},
                                         BatchCase{2500, 100, std::vector<size_t>(25, 100)}),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                           std::string batch = info.param.batch_size < 0
                                                   ? "minus" + std::to_string(-info.param.batch_size)
                                                   : std::to_string(info.param.batch_size);
                           return "docs" + std::to_string(info.param.documents) + "_batch" + batch;
                         });

// Sample k of a source whose samples are each `budgets[k]` of the batch's
// byte budget long.
SourceHit sized_hit(const std::vector<double>& budgets, size_t k) {
  const std::string frame = R"({"numValue":1,"s":""})";
  auto bytes = static_cast<size_t>(budgets[k] * static_cast<double>(k_batch_bytes));
  return {R"({"numValue":1,"s":")" + std::string(bytes - frame.size(), static_cast<char>('a' + k % 26)) + R"("})",
          false, "AV" + std::to_string(k)};
}

struct ByteCase {
  const char* label;
  std::vector<double> budgets;  // each body's size, in batch budgets
  long long batch_size;
  std::vector<size_t> call_sizes;
};

class CopyBatchBytes : public testing::TestWithParam<ByteCase> {};

TEST_P(CopyBatchBytes, ABatchHandsOverBeforeItsBodiesPassTheBudget) {
  const ByteCase& c = GetParam();
  FakeEnds fake;
  for (size_t k = 0; k < c.budgets.size(); ++k) fake.hits.push_back(sized_hit(c.budgets, k));
  ASSERT_EQ(fake.copy(c.batch_size), "");

  std::vector<size_t> sizes;
  std::vector<std::string> written;
  for (const WriteCall& call : fake.calls) {
    sizes.push_back(call.bodies.size());
    written.insert(written.end(), call.bodies.begin(), call.bodies.end());
  }
  EXPECT_EQ(sizes, c.call_sizes);
  ASSERT_EQ(written.size(), fake.hits.size());
  for (size_t k = 0; k < written.size(); ++k) EXPECT_TRUE(written[k] == fake.hits[k].source) << "body " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyBatchBytes,
    testing::Values(ByteCase{"quarters_fill_a_batch_exactly", std::vector<double>(9, 0.25), 1024, {4, 4, 1}},
                    ByteCase{"thirds", std::vector<double>(7, 0.3), 1024, {3, 3, 1}},
                    ByteCase{"count_first", std::vector<double>(5, 0.1), 2, {2, 2, 1}},
                    ByteCase{"large_body_alone", {0.1, 1.5, 0.1, 0.1, 2.5, 3.0}, 1024, {1, 1, 2, 1, 1}},
                    ByteCase{"a_batch_at_the_budget", {0.6, 0.5, 0.5, 0.01}, 1024, {1, 2, 1}}),
    [](const testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.label); });

TEST(CopyDocumentsFailure, ATransformFailureNamesTheDocumentAndItsIndex) {
  FakeEnds fake;
  fake.hits = {source_hit(1), source_hit(2), {R"({"i":3})", false, "AVx-no-value"}, source_hit(4)};
  EXPECT_EQ(fake.copy(1),
            "A data sample has no field \"numValue\" (document _id \"AVx-no-value\" of index "
            "2016-01.edge.morvane)");
  EXPECT_EQ(fake.yielded, 3u);  // the scan went no further
  EXPECT_TRUE(fake.scroll_cleared);
  // The batch before may or may not have gone out when the stop came; the
  // failing document's never does.
  ASSERT_LE(fake.calls.size(), 1u);
  if (!fake.calls.empty()) {
    EXPECT_EQ(fake.calls[0].source_ids, std::vector<std::string>{source_hit(1).id});
  }
}

struct FailureCase {
  const char* label;
  size_t fail_read_after;
  size_t fail_write_at;
  const char* message;
};

class CopyStops : public testing::TestWithParam<FailureCase> {};

// Whichever side fails first, the other stops at its next step: the reader
// stops reading (its scroll cleared), the writer sends nothing more, and the
// copy ends with that failure.
TEST_P(CopyStops, TheFirstFailureStopsBothSides) {
  const FailureCase& c = GetParam();
  FakeEnds fake;
  fake.hits = source_hits(100000);
  fake.fail_read_after = c.fail_read_after;
  fake.fail_write_at = c.fail_write_at;
  EXPECT_EQ(fake.copy(100), c.message);
  EXPECT_TRUE(fake.scroll_cleared);
  EXPECT_LT(fake.yielded, 100000u);
  EXPECT_LE(fake.written, fake.yielded);
  if (c.fail_write_at != SIZE_MAX) {
    EXPECT_EQ(fake.calls.size(), c.fail_write_at);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CopyStops,
                         testing::Values(FailureCase{"write", SIZE_MAX, 3, "bulk of 'y' failed: HTTP 500"},
                                         FailureCase{"first_write", SIZE_MAX, 0, "bulk of 'y' failed: HTTP 500"},
                                         FailureCase{"read", 1050, SIZE_MAX,
                                                     "scan of 'x' failed: HTTP 404 search_context_missing_exception"},
                                         FailureCase{"read_at_once", 0, SIZE_MAX,
                                                     "scan of 'x' failed: HTTP 404 search_context_missing_exception"}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(CopyStops, AFailureOfAnotherCopyOfTheRunStopsThisOne) {
  FakeEnds fake;
  fake.hits = source_hits(200000);
  fake.write_delay = std::chrono::milliseconds(2);
  StopSignal stop;
  std::thread other([&] {
    while (fake.written < 300) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.fail(std::make_exception_ptr(RunFailure("bulk of 'other' failed: HTTP 503")));
  });
  std::string message = fake.copy(100, transform_2_to_3, &stop);
  other.join();
  EXPECT_EQ(message, "bulk of 'other' failed: HTTP 503");
  EXPECT_TRUE(fake.scroll_cleared);
  EXPECT_LT(fake.yielded, 200000u);
}

// With several writers the batches may land in any order, but every
// document exactly once, each writer over its own connection.
TEST(CopyPipeline, SeveralWritersShareTheBatchesAndWriteEveryDocumentOnce) {
  FakeEnds fake;
  fake.hits = source_hits(3000);
  fake.writers = 2;
  fake.write_delay = std::chrono::milliseconds(2);
  ASSERT_EQ(fake.copy(100), "");
  EXPECT_EQ(fake.sent, 3000);
  std::vector<std::string> written, expected;
  for (const WriteCall& call : fake.calls) {
    EXPECT_EQ(call.bodies.size(), 100u);
    written.insert(written.end(), call.bodies.begin(), call.bodies.end());
  }
  for (int k = 0; k < 3000; ++k) expected.push_back(transformed(k));
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  std::sort(fake.writers_used.begin(), fake.writers_used.end());
  EXPECT_EQ(fake.writers_used.front(), 0u);
  EXPECT_EQ(fake.writers_used.back(), 1u);
}

TEST(CopyPipeline, AFailingWriterStopsTheOtherWriterAndTheReader) {
  FakeEnds fake;
  fake.hits = source_hits(100000);
  fake.writers = 2;
  fake.fail_write_at = 5;
  EXPECT_EQ(fake.copy(100), "bulk of 'y' failed: HTTP 500");
  EXPECT_TRUE(fake.scroll_cleared);
  EXPECT_LT(fake.yielded, 100000u);
  EXPECT_LT(fake.calls.size(), 100u);  // the other writer stops within a few batches
}

TEST(CopyPipeline, TheReaderStaysAFewBatchesAheadOfASlowWriter) {
  FakeEnds fake;
  fake.hits = source_hits(5000);
  fake.write_delay = std::chrono::milliseconds(3);
  ASSERT_EQ(fake.copy(100), "");
  EXPECT_EQ(fake.written, 5000u);
  // Two batches waiting, one being written, one being filled, and the
  // document that completes it.
  EXPECT_LE(fake.most_ahead, 4u * 100 + 1);
  EXPECT_GT(fake.most_ahead, 100u);  // it did read ahead while the writer worked
}

// Documents each larger than a batch's bytes: one being written and the one
// the reader hands over, which waits in the reader until the writer asks for
// it; the reader reads no further until then.
TEST(CopyPipeline, ALargeDocumentWaitsForAWriterInTheReader) {
  FakeEnds fake;
  std::vector<double> budgets(8, 1.1);
  for (size_t k = 0; k < budgets.size(); ++k) fake.hits.push_back(sized_hit(budgets, k));
  fake.write_delay = std::chrono::milliseconds(20);
  ASSERT_EQ(fake.copy(1024), "");
  EXPECT_EQ(fake.written, budgets.size());
  EXPECT_LE(fake.most_ahead, 2u);
}

// Every document written once, in any order.
void expect_each_document_once(const FakeEnds& fake, int documents) {
  std::vector<std::string> written, expected;
  for (const WriteCall& call : fake.calls) written.insert(written.end(), call.bodies.begin(), call.bodies.end());
  for (int k = 0; k < documents; ++k) expected.push_back(transformed(k));
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
}

// The requests in flight follow the answers: more while every batch is
// written, half as many once the destination pushes back (429), and no
// batch is ever sent twice, pushed back or not.
TEST(CopyConcurrency, GrowsWithAnswersHalvesUnderPressureAndNeverResends) {
  FakeEnds fake;
  fake.hits = source_hits(6000);
  fake.writers = 4;
  fake.write_delay = std::chrono::milliseconds(4);
  fake.answer_of = [](size_t call) { return call >= 200 && call < 204 ? BulkAnswer::pressure : BulkAnswer::written; };
  ASSERT_EQ(fake.copy(10), "");

  EXPECT_EQ(fake.sent, 6000);
  EXPECT_EQ(fake.calls.size(), 600u);  // 6000 documents in tens: each batch once
  expect_each_document_once(fake, 6000);
  ASSERT_FALSE(fake.limits.empty());
  EXPECT_EQ(fake.limits.front(), 1u);
  const auto highest = std::max_element(fake.limits.begin(), fake.limits.end());
  EXPECT_EQ(*highest, 4u);  // grew to the most writers allowed
  EXPECT_TRUE(std::any_of(highest, fake.limits.end(), [&](size_t limit) { return limit * 2 <= *highest; }))
      << "the pressure answers halved the limit";
  EXPECT_GE(fake.most_sending, 2u);
  EXPECT_LE(fake.most_sending, 4u);
  std::sort(fake.writers_used.begin(), fake.writers_used.end());
  EXPECT_EQ(fake.writers_used.back(), 3u);  // a writer, with its connection, per request in flight
}

// Batches in flight never hold more bytes than the memory budget, however
// many requests the answers allow: when the documents grow large, the
// batches go one at a time before any answer has told the rule their size.
TEST(CopyConcurrency, TheMemoryBudgetHoldsTheBatchesInFlight) {
  FakeEnds fake;
  fake.hits = source_hits(3000);
  const std::string large = R"({"numValue":1,"s":")" + std::string(2000, 'a') + R"("})";
  for (int k = 0; k < 300; ++k) fake.hits.push_back({large, false, "AVlarge" + std::to_string(k)});
  fake.writers = 4;
  fake.write_delay = std::chrono::milliseconds(3);
  fake.memory_budget_bytes = size_t(3 * 10) * large.size();  // one batch of large documents at a time
  ASSERT_EQ(fake.copy(10), "");
  EXPECT_EQ(fake.sent, 3300);
  EXPECT_EQ(fake.calls.size(), 330u);
  EXPECT_GE(fake.most_sending, 2u);  // the small batches went side by side
  EXPECT_LE(fake.most_held, fake.memory_budget_bytes);
}

}  // namespace

// A look at the source taken ahead stands in for the copy's own while it is
// young; an older one, or none, has the copy look for itself.
TEST(LookAhead, StandsWhileYoung) {
  const auto now = std::chrono::steady_clock::now();
  auto taken = [](std::chrono::steady_clock::time_point at) {
    return std::optional<SourceLook>(SourceLook{1, "s", at});
  };
  EXPECT_TRUE(look_stands(taken(now), now));
  EXPECT_TRUE(look_stands(taken(now - k_look_ahead_lasts), now));
  EXPECT_FALSE(look_stands(taken(now - k_look_ahead_lasts - std::chrono::milliseconds(1)), now));
  EXPECT_FALSE(look_stands(std::nullopt, now));
}
