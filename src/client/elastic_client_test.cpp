#include "client/elastic_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_failure.h"
#include "testing/failure_of.h"
#include "testing/scripted_transport.h"

namespace {

using std::chrono::milliseconds;

// A client handle of Morvane version 3 whose requests the script answers.
struct ScriptedClient {
  explicit ScriptedClient(std::vector<ScriptedStep> script, long max_retries = 2) {
    HttpSettings settings;
    settings.max_retries = max_retries;
    auto owned = std::make_unique<ScriptedTransport>(std::move(script), settings);
    transport = owned.get();
    es = std::make_unique<ElasticClient>(
        ElasticClient{3, "http://es:9200", {}, std::move(owned), {}, {"http://es:9200"}});
  }
  ScriptedTransport* transport;
  std::unique_ptr<ElasticClient> es;
};

std::vector<DocumentBody> bodies(const std::vector<std::string>& ids) {
  std::vector<DocumentBody> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back({"{\"id\":\"" + id + "\"}", false, id});
  return out;
}

// The source _ids a bulk request carries, in order.
std::string ids_in(const HttpRequest& request) {
  std::string ids;
  for (size_t at = request.body.find("{\"id\":\""); at != std::string::npos;
       at = request.body.find("{\"id\":\"", at + 1)) {
    size_t start = at + 7;
    ids += request.body.substr(start, request.body.find('"', start) - start);
  }
  return ids;
}

std::string bulk_answer(const std::vector<int>& statuses, const std::string& error = "") {
  std::string items;
  bool errors = false;
  for (int status : statuses) {
    if (!items.empty()) items += ",";
    items += "{\"index\":{\"status\":" + std::to_string(status);
    if (status >= 300) {
      errors = true;
      items += ",\"error\":" + error;
    }
    items += "}}";
  }
  return std::string("{\"errors\":") + (errors ? "true" : "false") + ",\"items\":[" + items + "]}";
}

const std::string k_overloaded =
    R"({"type":"es_rejected_execution_exception","reason":"rejected execution of coordinating operation"})";
const std::string k_pressure_429 =
    R"({"error":{"type":"es_rejected_execution_exception","reason":"rejected execution of coordinating operation )"
    R"([coordinating_and_primary_bytes=0, replica_bytes=0, all_bytes=0, coordinating_operation_bytes=57671883, )"
    R"(max_coordinating_and_primary_bytes=53687091]"},"status":429})";

void bulk(ElasticClient& es, const std::vector<std::string>& ids) { bulk_v3(es, bodies(ids), {"dst", "src"}); }

TEST(Bulk, SendsARequestRefusedAsTooLargeAgainInHalves) {
  ScriptedClient client({{"POST /dst/_bulk", 413, ""},
                         {"POST /dst/_bulk", 200, bulk_answer({201, 201})},
                         {"POST /dst/_bulk", 413, ""},
                         {"POST /dst/_bulk", 200, bulk_answer({201})},
                         {"POST /dst/_bulk", 200, bulk_answer({201})}});
  bulk(*client.es, {"a", "b", "c", "d"});
  std::vector<std::string> sent;
  for (const auto& request : client.transport->sent()) {
    sent.push_back(ids_in(request));
    EXPECT_EQ(request.replay, Replay::unsafe);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"abcd", "ab", "cd", "c", "d"}));
}

TEST(Bulk, CutsRequestsBeforeTheBodyThatWouldPassTheirBytes) {
  // Two bodies of 3 MiB make 6 MiB; a third would pass 8 MiB, so it starts
  // the next request.
  std::vector<DocumentBody> large;
  for (const char* id : {"a", "b", "c", "d"})
    large.push_back(
        {"{\"id\":\"" + std::string(id) + "\",\"pad\":\"" + std::string(size_t(3) << 20, 'x') + "\"}", false, id});
  ScriptedClient client(
      {{"POST /dst/_bulk", 200, bulk_answer({201, 201})}, {"POST /dst/_bulk", 200, bulk_answer({201, 201})}});
  bulk_v3(*client.es, large, {"dst", "src"});
  std::vector<std::string> sent;
  for (const auto& request : client.transport->sent()) sent.push_back(ids_in(request));
  EXPECT_EQ(sent, (std::vector<std::string>{"ab", "cd"}));
}

TEST(Bulk, ADocumentTooLargeAloneFailsNamingIt) {
  ScriptedClient client(
      {{"POST /dst/_bulk", 413, ""}, {"POST /dst/_bulk", 200, bulk_answer({201})}, {"POST /dst/_bulk", 413, ""}});
  std::string failure = failure_of([&] { bulk(*client.es, {"a", "b"}); });
  EXPECT_NE(failure.find("bulk of 'dst' on http://es:9200 failed: the document with source _id \"b\" is larger than "
                         "the destination accepts in one request: a request of 24 bytes holding it alone was refused "
                         "with HTTP 413"),
            std::string::npos)
      << failure;
}

TEST(Bulk, SendsDocumentsRefusedForOverloadAgainAlone) {
  ScriptedClient client({{"POST /dst/_bulk", 200, bulk_answer({201, 429, 201}, k_overloaded)},
                         {"POST /dst/_bulk", 200, bulk_answer({201})}});
  bulk(*client.es, {"a", "b", "c"});
  ASSERT_EQ(client.transport->sent().size(), 2u);
  EXPECT_EQ(ids_in(client.transport->sent()[1]), "b");
  EXPECT_EQ(client.transport->pauses(), std::vector<milliseconds>{milliseconds(200)});
}

// What a writer slows down on: every answer that refused some of a bulk
// with 429, whether whole (sent again by the transport, or in halves) or
// item by item; an answer that took everything counts nothing.
struct ReceiptCase {
  const char* label;
  std::vector<ScriptedStep> answers;
  long overload_answers;
};

class BulkReceiptCount : public testing::TestWithParam<ReceiptCase> {};

TEST_P(BulkReceiptCount, CountsTheAnswersThatPushedBack) {
  ScriptedClient client(GetParam().answers);
  EXPECT_EQ(bulk_v3(*client.es, bodies({"a", "b"}), {"dst", "src"}).overload_answers, GetParam().overload_answers);
}

INSTANTIATE_TEST_SUITE_P(Table, BulkReceiptCount,
                         testing::Values(ReceiptCase{"taken", {{"POST /dst/_bulk", 200, bulk_answer({201, 201})}}, 0},
                                         ReceiptCase{"items_refused",
                                                     {{"POST /dst/_bulk", 200, bulk_answer({201, 429}, k_overloaded)},
                                                      {"POST /dst/_bulk", 200, bulk_answer({201})}},
                                                     1},
                                         ReceiptCase{
                                             "whole_request_refused",
                                             {{"POST /dst/_bulk", 429,
                                               R"({"error":{"type":"es_rejected_execution_exception"},"status":429})"},
                                              {"POST /dst/_bulk", 200, bulk_answer({201, 201})}},
                                             1},
                                         ReceiptCase{"indexing_pressure",
                                                     {{"POST /dst/_bulk", 429, k_pressure_429},
                                                      {"POST /dst/_bulk", 200, bulk_answer({201})},
                                                      {"POST /dst/_bulk", 200, bulk_answer({201})}},
                                                     1}),
                         [](const testing::TestParamInfo<ReceiptCase>& info) { return std::string(info.param.label); });

TEST(Bulk, GivesUpOnOverloadAfterTheRetries) {
  ScriptedClient client({{"POST /dst/_bulk", 200, bulk_answer({201, 429}, k_overloaded)},
                         {"POST /dst/_bulk", 200, bulk_answer({429}, k_overloaded)}},
                        1);
  std::string failure = failure_of([&] { bulk(*client.es, {"a", "b"}); });
  EXPECT_NE(failure.find("bulk of 'dst' on http://es:9200 failed: 1 documents were refused by the server "
                         "(overloaded) after 1 retries, first reason: "),
            std::string::npos)
      << failure;
}

TEST(Bulk, SplitsARequestRefusedForItsBytesByIndexingPressure) {
  ScriptedClient client({{"POST /dst/_bulk", 429, k_pressure_429},
                         {"POST /dst/_bulk", 200, bulk_answer({201})},
                         {"POST /dst/_bulk", 200, bulk_answer({201})}});
  bulk(*client.es, {"a", "b"});
  const auto& sent = client.transport->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(ids_in(sent[1]) + "," + ids_in(sent[2]), "a,b");
}

TEST(Bulk, ADocumentOverIndexingPressureAloneFailsAfterTheRetries) {
  ScriptedClient client({{"POST /dst/_bulk", 429, k_pressure_429}, {"POST /dst/_bulk", 429, k_pressure_429}}, 1);
  std::string failure = failure_of([&] { bulk(*client.es, {"a"}); });
  EXPECT_NE(failure.find("the document with source _id \"a\" of source index src is larger than the destination's "
                         "indexing pressure limit lets in: a request of 24 bytes holding it alone was refused with "
                         "HTTP 429 after 1 retries"),
            std::string::npos)
      << failure;
}

struct BlockCase {
  const char* label;
  long status;  // of the whole answer
  std::string body;
  const char* said;     // the server's reason as quoted
  const char* command;  // the command that clears the block
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.label; }

class BulkBlocked : public testing::TestWithParam<BlockCase> {};

TEST_P(BulkBlocked, FailsWithTheCommandThatClearsTheBlock) {
  const BlockCase& c = GetParam();
  ScriptedClient client({{"POST /dst/_bulk", c.status, c.body}});
  std::string failure = failure_of([&] { bulk(*client.es, {"a"}); });
  EXPECT_EQ(failure, std::string("bulk of 'dst' on http://es:9200 failed: the destination index is blocked (read-only "
                                 "/ disk watermark), the server said \"") +
                         c.said +
                         "\"; free disk space on the server if it is full, then clear the block with: "
                         "morvane_tool set_setting http://es:9200 " +
                         c.command);
}

std::string block_error(const std::string& reason) {
  return R"({"type":"cluster_block_exception","reason":")" + reason + "\"}";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkBlocked,
    testing::Values(
        BlockCase{"index_read_only_whole", 403,
                  R"({"error":)" + block_error("index [dst] blocked by: [FORBIDDEN/5/index read-only (api)];") + "}",
                  "index [dst] blocked by: [FORBIDDEN/5/index read-only (api)];", "blocks.read_only false -f dst"},
        BlockCase{"flood_stage_item", 200,
                  bulk_answer({429}, block_error("index [dst] blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded "
                                                 "flood-stage watermark, index has read-only-allow-delete block];")),
                  "index [dst] blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage watermark, index has "
                  "read-only-allow-delete block];",
                  "blocks.read_only_allow_delete false -f dst"},
        BlockCase{"cluster_read_only_whole", 403,
                  R"({"error":)" + block_error("blocked by: [FORBIDDEN/6/cluster read-only (api)];") + "}",
                  "blocked by: [FORBIDDEN/6/cluster read-only (api)];",
                  "blocks.read_only_allow_delete false -f dst (or the same for blocks.write; a block on the whole "
                  "cluster is in its cluster.blocks settings)"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.label); });

// ---- scan: the scroll context is cleared however the scan ends -------------

std::string page(const std::string& scroll_id, const std::vector<std::string>& ids) {
  std::string hits;
  for (const auto& id : ids)
    hits += std::string(hits.empty() ? "" : ",") + R"({"_id":")" + id + R"(","_source":{"v":1}})";
  return R"({"_scroll_id":")" + scroll_id +
         R"(","timed_out":false,"_shards":{"total":1,"successful":1,"failed":0},"hits":{"total":1,"hits":[)" + hits +
         "]}}";
}

// The requests of a scan up to its first page, scroll "s1" with document "a".
std::vector<ScriptedStep> first_page() {
  return {{"GET /src/_stats/docs,store", 200,
           R"({"_all":{"primaries":{"docs":{"count":1},"store":{"size_in_bytes":100}}}})"},
          {"POST /src/_search?size=1", 200, page("", {"a"})},
          {"POST /src/_search?scroll=5m", 200, page("s1", {"a"})}};
}

struct ScanEnd {
  const char* label;
  std::vector<ScriptedStep> after_first_page;  // before the clearing
  bool visitor_throws;
  bool interrupt_in_visitor;
  const char* failure;  // the start of the RunFailure's text; empty: none
  const char* cleared;  // the scroll id cleared
};

void PrintTo(const ScanEnd& c, std::ostream* out) { *out << c.label; }

class ScanClears : public testing::TestWithParam<ScanEnd> {};

TEST_P(ScanClears, TheScrollContextOnEveryPath) {
  const ScanEnd& c = GetParam();
  std::vector<ScriptedStep> script = first_page();
  script.insert(script.end(), c.after_first_page.begin(), c.after_first_page.end());
  script.push_back({"DELETE /_search/scroll", 200, "{}"});
  ScriptedClient client(script);
  std::string failure;
  try {
    scan_v3(*client.es, "src", [&](const Hit&) {
      if (c.interrupt_in_visitor) client.transport->interrupt();
      if (c.visitor_throws) throw std::runtime_error("the visitor stops");
    });
  } catch (const RunFailure& e) {
    failure = e.what();
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  if (*c.failure == 0) {
    EXPECT_EQ(failure, "");
  } else {
    EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure) << failure;
  }
  const HttpRequest& last = client.transport->sent().back();
  EXPECT_TRUE(last.clearing);
  EXPECT_EQ(last.body, std::string(R"({"scroll_id":[")") + c.cleared + "\"]}");
  // Neither the open nor a page is sent twice, nor cut short once sent: the
  // context it would leave could not be cleared.
  for (const auto& request : client.transport->sent())
    if (request.method == HttpMethod::post &&
        (request.path == "/_search/scroll" || request.path.find("/_search?scroll=") != std::string::npos)) {
      EXPECT_EQ(request.replay, Replay::unsafe) << request.path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanClears,
    testing::Values(ScanEnd{"normal_end", {{"POST /_search/scroll", 200, page("s2", {})}}, false, false, "", "s2"},
                    ScanEnd{"visitor_throws", {}, true, false, "the visitor stops", "s1"},
                    ScanEnd{"failing_page",
                            {{"POST /_search/scroll", 500, R"({"error":{"type":"search_context_missing_exception"}})"}},
                            false,
                            false,
                            "scan of 'src' on http://es:9200 failed: HTTP 500 search_context_missing_exception",
                            "s1"},
                    ScanEnd{"page_answer_lost",
                            {{"POST /_search/scroll", 200, "", CURLE_RECV_ERROR}},
                            false,
                            false,
                            "scan of 'src' on http://es:9200 failed: Failure when receiving data from the peer",
                            "s1"},
                    ScanEnd{"interrupted",
                            {},
                            false,
                            true,
                            "scan of 'src' on http://es:9200 failed: interrupted (Ctrl-C) before it was sent",
                            "s1"}),
    [](const testing::TestParamInfo<ScanEnd>& info) { return std::string(info.param.label); });

// ---- scan of some shards ----------------------------------------------------

std::string page_of_shards(const std::string& scroll_id, int shards, const std::vector<std::string>& ids) {
  std::string text = page(scroll_id, ids);
  std::string one = R"("_shards":{"total":1,"successful":1,)";
  std::string many =
      R"("_shards":{"total":)" + std::to_string(shards) + R"(,"successful":)" + std::to_string(shards) + ",";
  return text.replace(text.find(one), one.size(), many);
}

TEST(ScanShards, AsksForItsShardsWithinItsShareOfThePage) {
  // 8 KiB a document: 1024 to a page alone, a quarter of that for one of four scans.
  ScriptedClient client({{"GET /src/_stats/docs,store", 200,
                          R"({"_all":{"primaries":{"docs":{"count":1},"store":{"size_in_bytes":8192}}}})"},
                         {"POST /src/_search?size=1", 200, page("", {"a"})},
                         {"POST /src/_search?scroll=5m&size=256&rest_total_hits_as_int=true&preference=_shards:1,5",
                          200, page_of_shards("s1", 2, {"a", "b"})},
                         {"POST /_search/scroll", 200, page_of_shards("s1", 2, {})},
                         {"DELETE /_search/scroll", 200, "{}"}});
  std::string seen;
  int pages = 0;
  scan_shards(*client.es, {"src", {1, 5}, 4, [&] { ++pages; }}, [&](const Hit& hit) { seen += hit.id; });
  EXPECT_EQ(seen, "ab");
  EXPECT_EQ(pages, 2);
}

// Document bytes measured beforehand size the pages: the scan opens at once.
TEST(ScanShards, DocumentBytesMeasuredBeforehandSizeThePages) {
  ScriptedClient client({{"GET /src/_stats/docs,store", 200,
                          R"({"_all":{"primaries":{"docs":{"count":1},"store":{"size_in_bytes":8192}}}})"},
                         {"POST /src/_search?size=1", 200, page("", {"a"})}});
  const size_t bytes = document_bytes(*client.es, "src");
  EXPECT_EQ(bytes, 8192U);
  ScriptedClient scan({{"POST /src/_search?scroll=5m&size=256&rest_total_hits_as_int=true&preference=_shards:1,5", 200,
                        page_of_shards("s1", 2, {"a", "b"})},
                       {"POST /_search/scroll", 200, page_of_shards("s1", 2, {})},
                       {"DELETE /_search/scroll", 200, "{}"}});
  std::string seen;
  scan_shards(*scan.es, {"src", {1, 5}, 4, nullptr, bytes}, [&](const Hit& hit) { seen += hit.id; });
  EXPECT_EQ(seen, "ab");
}

TEST(ScanShards, FailsAndClearsWhenTheServerReadOtherShards) {
  // A shard number the index does not have is read as nothing, by no shard.
  std::vector<ScriptedStep> script = first_page();
  script.back() = {"POST /src/_search?scroll=5m", 200, page_of_shards("s1", 1, {"a"})};
  script.push_back({"DELETE /_search/scroll", 200, "{}"});
  ScriptedClient client(script);
  EXPECT_EQ(failure_of([&] {
              scan_shards(*client.es, {"src", {0, 3}}, [](const Hit&) {});
            }),
            "scan of 'src' on http://es:9200 failed: the server read 1 shards where 2 were asked for "
            "(preference=_shards:0,3)");
  EXPECT_EQ(client.transport->sent().back().body, R"({"scroll_id":["s1"]})");
}

// ---- what is sent again --------------------------------------------------

struct ReplayCase {
  const char* label;
  std::function<void(ElasticClient&)> action;
  std::vector<ScriptedStep> script;  // every step must be asked for, no more
  const char* failure;               // the end of the RunFailure's text; empty: none
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.label; }

class Replays : public testing::TestWithParam<ReplayCase> {};

TEST_P(Replays, OnlyWhatCannotHaveReachedTheServerOrIsSafe) {
  const ReplayCase& c = GetParam();
  ScriptedClient client(c.script);
  std::string failure = failure_of([&] { c.action(*client.es); });
  std::string expected = c.failure;
  if (expected.empty()) {
    EXPECT_EQ(failure, "");
  } else {
    ASSERT_GE(failure.size(), expected.size()) << failure;
    EXPECT_EQ(failure.substr(failure.size() - expected.size()), expected) << failure;
  }
  EXPECT_EQ(client.transport->sent().size(), c.script.size());
}

void bulk_one(ElasticClient& es) { bulk(es, {"a"}); }
void delete_dst(ElasticClient& es) { delete_index(es, "dst"); }
void info_of(ElasticClient& es) { info(es); }

INSTANTIATE_TEST_SUITE_P(
    Table, Replays,
    testing::Values(
        ReplayCase{"bulk_answer_lost_is_not_resent",
                   bulk_one,
                   {{"POST /dst/_bulk", 200, "", CURLE_RECV_ERROR}},
                   "failed: Failure when receiving data from the peer"},
        ReplayCase{"bulk_refused_connection_is_resent",
                   bulk_one,
                   {{"POST /dst/_bulk", 200, "", CURLE_COULDNT_CONNECT}, {"POST /dst/_bulk", 200, bulk_answer({201})}},
                   ""},
        ReplayCase{"bulk_behind_a_gateway_503_is_not_resent",
                   bulk_one,
                   {{"POST /dst/_bulk", 503, ""}},
                   "failed: HTTP 503 with an empty body"},
        ReplayCase{"deletion_answer_lost_is_not_resent",
                   delete_dst,
                   {{"DELETE /dst", 200, "", CURLE_GOT_NOTHING}},
                   "; the change may have been applied on the server"},
        ReplayCase{"deletion_refused_connection_is_resent",
                   delete_dst,
                   {{"DELETE /dst", 200, "", CURLE_COULDNT_CONNECT}, {"DELETE /dst", 200, "{}"}},
                   ""},
        ReplayCase{
            "read_answer_lost_is_resent", info_of, {{"GET /", 200, "", CURLE_RECV_ERROR}, {"GET /", 200, "{}"}}, ""},
        ReplayCase{"unreachable_says_how_often_it_tried",
                   info_of,
                   {{"GET /", 0, "", CURLE_COULDNT_CONNECT},
                    {"GET /", 0, "", CURLE_COULDNT_CONNECT},
                    {"GET /", 0, "", CURLE_COULDNT_CONNECT}},
                   "failed: Couldn't connect to server (3 attempts over 0.0 s)"}),
    [](const testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.label); });

// ---- which bulk failure lets its copy begin again ------------------------

struct BulkKindCase {
  const char* label;
  std::vector<ScriptedStep> script;
  FailureKind kind;
  std::string failure;  // the whole text, as before there were kinds
};

std::string bulk_failed(const std::string& what) { return "bulk of 'dst' on http://es:9200 failed: " + what; }

void PrintTo(const BulkKindCase& c, std::ostream* out) { *out << c.label; }

class BulkFailureKind : public testing::TestWithParam<BulkKindCase> {};

// Only a connection that broke once the request may have arrived marks the
// failure as a lost answer; the text says the same as for any failure.
TEST_P(BulkFailureKind, OnlyABrokenConnectionLosesTheAnswer) {
  const BulkKindCase& c = GetParam();
  ScriptedClient client(c.script);
  try {
    bulk_one(*client.es);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.what(), c.failure);
    EXPECT_EQ(failure.exit_status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkFailureKind,
    testing::Values(BulkKindCase{"reset",
                                 {{"POST /dst/_bulk", 200, "", CURLE_RECV_ERROR}},
                                 FailureKind::bulk_answer_lost,
                                 bulk_failed(curl_easy_strerror(CURLE_RECV_ERROR))},
                    BulkKindCase{"closed",
                                 {{"POST /dst/_bulk", 200, "", CURLE_GOT_NOTHING}},
                                 FailureKind::bulk_answer_lost,
                                 bulk_failed(curl_easy_strerror(CURLE_GOT_NOTHING))},
                    BulkKindCase{"cut_while_sending",
                                 {{"POST /dst/_bulk", 200, "", CURLE_SEND_ERROR}},
                                 FailureKind::bulk_answer_lost,
                                 bulk_failed(curl_easy_strerror(CURLE_SEND_ERROR))},
                    // The node may still be working on it.
                    BulkKindCase{"timed_out",
                                 {{"POST /dst/_bulk", 200, "", CURLE_OPERATION_TIMEDOUT}},
                                 FailureKind::ends_run,
                                 bulk_failed(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))},
                    // Nothing was sent: every retry is used, and the run ends.
                    BulkKindCase{"unreachable",
                                 {{"POST /dst/_bulk", 200, "", CURLE_COULDNT_CONNECT},
                                  {"POST /dst/_bulk", 200, "", CURLE_COULDNT_CONNECT},
                                  {"POST /dst/_bulk", 200, "", CURLE_COULDNT_CONNECT}},
                                 FailureKind::ends_run,
                                 bulk_failed(std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) +
                                             " (3 attempts over 0.0 s)")},
                    BulkKindCase{"gateway_503",
                                 {{"POST /dst/_bulk", 503, ""}},
                                 FailureKind::ends_run,
                                 bulk_failed("HTTP 503 with an empty body")}),
    [](const testing::TestParamInfo<BulkKindCase>& info) { return std::string(info.param.label); });

}  // namespace
