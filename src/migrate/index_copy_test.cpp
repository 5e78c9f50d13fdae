/*
 * Runs copy_documents between a fake scan and a fake bulk call and checks what was written, in
 * which batches and at what moment. Each test resets g_state, fills its hits and points it at a
 * live display; the scan then yields those hits, and the bulk records every call along with how
 * far scan and display had come. The assertions replay these records afterwards, which shows the
 * order of events as well as the result.
 */
#include "migrate/index_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "run_failure.h"

namespace {

// What the fake scan yields and what the fake bulk was handed; plain
// functions cannot capture, so the fakes share this state with the test.
struct SourceHit {
  std::string source;
  bool non_finite;
  std::string id;
};

// A snapshot of one bulk call. The bodies are copied out, so the record holds whatever happens to
// the batch after the call returns.
struct BulkCall {
  std::vector<std::string> bodies;
  std::vector<bool> non_finite;
  std::vector<std::string> source_ids;
  size_t yielded_before;  // documents the scan had yielded when the call came
  bool scan_ended;
  long long displayed;  // steps the display had counted when the call came
  const ElasticClient* es;
  std::string index;
};

struct FakeState {
  std::vector<SourceHit> hits;
  size_t yielded = 0;
  bool scan_ended = false;
  int scans = 0;
  const ElasticClient* scanned_es = nullptr;
  std::string scanned_index;
  std::vector<BulkCall> calls;
  // Must point at a live display whenever fake_bulk runs, because it is read there without a null
  // check; the tests set it just before the copy and clear it before the display is destroyed.
  const ProgressDisplay* display = nullptr;
};

FakeState g_state;

void fake_scan(ElasticClient& es, const std::string& index, const HitVisitor& visit) {
  ++g_state.scans;
  g_state.scanned_es = &es;
  g_state.scanned_index = index;
  for (const SourceHit& hit : g_state.hits) {
    // Counted before the visit, so a bulk call made from inside the visit, or a failure thrown by
    // it, already includes the current document.
    ++g_state.yielded;
    visit(Hit{hit.source, hit.id, hit.non_finite});
  }
  // Reached only when no visit threw: a scan broken off by a failure leaves this false.
  g_state.scan_ended = true;
}

void fake_bulk(ElasticClient& es, const std::vector<DocumentBody>& bodies, const std::string& index) {
  BulkCall call{{}, {}, {}, g_state.yielded, g_state.scan_ended, g_state.display->done(), &es, index};
  for (const DocumentBody& body : bodies) {
    call.bodies.push_back(body.json);
    call.non_finite.push_back(body.non_finite);
    call.source_ids.push_back(body.source_id);
  }
  g_state.calls.push_back(std::move(call));
}

// Document k of the source, and what the sample transform makes of it.
SourceHit source_hit(int k) {
  std::string i = std::to_string(k);
  // The run of q's is 0, 5, 10 or 15 long: k = 0 gives the 4 characters "AVx0", k = 3 gives 19.
  // Neighbouring documents thus differ in id length, which would show up an id mixed up or cut
  // short when strings are reused.
  std::string id = "AVx" + std::string(k % 4 * 5, 'q') + i;  // lengths on both sides of the short-string size
  switch (k % 3) {
    case 0: return {R"({"i":)" + i + R"(,"numValue":null})", false, id};
    case 1: return {R"({"i":)" + i + R"(,"numValue":)" + i + "}", false, id};
    default: return {R"({"i":)" + i + R"(,"numValue":NaN,"f":Infinity})", true, id};
  }
}

// Must mirror source_hit case by case: a null or NaN numValue is dropped, a number is kept, and
// the Infinity in another field stays. The non_finite flag is expected unchanged even where the
// NaN is gone.
std::string transformed(int k) {
  std::string i = std::to_string(k);
  switch (k % 3) {
    case 0: return R"({"i":)" + i + "}";
    case 1: return R"({"i":)" + i + R"(,"numValue":)" + i + "}";
    default: return R"({"i":)" + i + R"(,"f":Infinity})";
  }
}

struct BatchCase {
  int documents;
  long long batch_size;
  // The expected size of each bulk call in order; empty when no call may be made at all.
  std::vector<size_t> call_sizes;
};

class CopyDocuments : public testing::TestWithParam<BatchCase> {
 protected:
  // g_state outlives a single test, so without this reset the hits and calls of one row would leak
  // into the next.
  void SetUp() override { g_state = FakeState{}; }
};

TEST_P(CopyDocuments, WritesEveryDocumentOnceInBatches) {
  const BatchCase& c = GetParam();
  for (int k = 0; k < c.documents; ++k) g_state.hits.push_back(source_hit(k));
  auto source = make_elastic_client(2, "http://127.0.0.1:1", {});
  auto destination = make_elastic_client(3, "http://127.0.0.1:1", {});
  std::FILE* display_out = std::tmpfile();
  ASSERT_NE(display_out, nullptr);
  long long displayed = 0;
  {
    // The inner block ends the display's life before the file it was given is closed.
    ProgressDisplay display(c.documents, "classic", display_out);
    g_state.display = &display;
    copy_documents(*source, *destination, "2016-01.edge.morvane", "2016-01.copy.morvane", transform_2_to_3,
                   fake_bulk, fake_scan, c.batch_size, display);
    displayed = display.done();
    g_state.display = nullptr;
  }
  std::fclose(display_out);

  EXPECT_EQ(g_state.scans, 1);
  EXPECT_EQ(g_state.scanned_es, source.get());
  EXPECT_EQ(g_state.scanned_index, "2016-01.edge.morvane");
  EXPECT_EQ(displayed, c.documents);

  std::vector<size_t> sizes;
  for (const BulkCall& call : g_state.calls) sizes.push_back(call.bodies.size());
  // Stops the test here on a mismatch, since the checks below rely on each call's position.
  ASSERT_EQ(sizes, c.call_sizes);

  std::vector<std::string> written;
  std::vector<bool> written_non_finite;
  std::vector<std::string> written_ids;
  size_t sent = 0;
  for (size_t n = 0; n < g_state.calls.size(); ++n) {
    const BulkCall& call = g_state.calls[n];
    SCOPED_TRACE("bulk call " + std::to_string(n));
    EXPECT_EQ(call.es, destination.get());
    EXPECT_EQ(call.index, "2016-01.copy.morvane");
    sent += call.bodies.size();
    // The display must stand at exactly the documents handed over so far, this batch included. The
    // document that pushed a full batch out is not counted yet.
    EXPECT_EQ(call.displayed, static_cast<long long>(sent));
    if (n + 1 == g_state.calls.size()) {
      EXPECT_TRUE(call.scan_ended);
    } else {
      // A full batch goes out once the next document has arrived.
      EXPECT_FALSE(call.scan_ended);
      // With 7 documents in batches of 3, the first call comes at 4 yielded and the second at 7;
      // the last, holding one document, follows the end of the scan.
      EXPECT_EQ(call.yielded_before, sent + 1);
    }
    written.insert(written.end(), call.bodies.begin(), call.bodies.end());
    written_non_finite.insert(written_non_finite.end(), call.non_finite.begin(), call.non_finite.end());
    written_ids.insert(written_ids.end(), call.source_ids.begin(), call.source_ids.end());
  }

  std::vector<std::string> expected;
  std::vector<bool> expected_non_finite;
  std::vector<std::string> expected_ids;
  for (int k = 0; k < c.documents; ++k) {
    expected.push_back(transformed(k));
    expected_non_finite.push_back(g_state.hits[k].non_finite);
    expected_ids.push_back(g_state.hits[k].id);
  }
  // Comparing whole sequences catches a lost, repeated or reordered document, and the parallel
  // lists of flags and ids show that each stayed with its own body.
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written_non_finite, expected_non_finite);
  EXPECT_EQ(written_ids, expected_ids);
}

TEST(CopyDocumentsFailure, ATransformFailureNamesTheDocumentAndItsIndex) {
  g_state = FakeState{};
  // The third hit lacks numValue altogether, unlike the null and NaN values, which are accepted.
  // The fourth is there to show that the scan stops before it.
  g_state.hits = {source_hit(1), source_hit(2), {R"({"i":3})", false, "AVx-no-value"}, source_hit(4)};
  auto source = make_elastic_client(2, "http://127.0.0.1:1", {});
  auto destination = make_elastic_client(3, "http://127.0.0.1:1", {});
  std::FILE* display_out = std::tmpfile();
  ASSERT_NE(display_out, nullptr);
  std::string message;
  {
    ProgressDisplay display(4, "classic", display_out);
    g_state.display = &display;
    try {
      copy_documents(*source, *destination, "2016-01.edge.morvane", "2016-01.copy.morvane", transform_2_to_3,
                     fake_bulk, fake_scan, 1, display);
    } catch (const RunFailure& failure) {
      // Without a failure the message stays empty, and the comparison below then fails.
      message = failure.what();
    }
    g_state.display = nullptr;
  }
  std::fclose(display_out);
  EXPECT_EQ(message, "A data sample has no field \"numValue\" (document _id \"AVx-no-value\" of index "
                     "2016-01.edge.morvane)");
  EXPECT_EQ(g_state.yielded, 3u);  // the scan went no further
  // At batch size 1 the second document's arrival sends the first. The second is still waiting
  // when the third fails, so it is never written.
  ASSERT_EQ(g_state.calls.size(), 1u);
  EXPECT_EQ(g_state.calls[0].source_ids, std::vector<std::string>{source_hit(1).id});
}

// The rows cover an empty source, exact multiples of the batch size (no empty call at the end), a
// remainder, and sizes of 0 and -5, which act as 1.
INSTANTIATE_TEST_SUITE_P(Table, CopyDocuments,
                         testing::Values(BatchCase{0, 3, {}}, BatchCase{3, 3, {3}}, BatchCase{4, 3, {3, 1}},
                                         BatchCase{6, 3, {3, 3}}, BatchCase{7, 3, {3, 3, 1}},
                                         BatchCase{3, 1, {1, 1, 1}}, BatchCase{3, 0, {1, 1, 1}},
                                         BatchCase{3, -5, {1, 1, 1}}, BatchCase{5, 1024, {5}}),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                           // Test names may not contain a minus sign, so -5 is spelled "minus5",
                           // as in "docs3_batchminus5".
                           std::string batch = info.param.batch_size < 0
                                                   ? "minus" + std::to_string(-info.param.batch_size)
                                                   : std::to_string(info.param.batch_size);
                           return "docs" + std::to_string(info.param.documents) + "_batch" + batch;
                         });

}  // namespace
