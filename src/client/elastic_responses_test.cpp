/*
 * Feeds hand-written answers to the readers of scroll pages, bulk answers and error bodies, then
 * checks what they extract, count or refuse. Source texts and ids are compared character for
 * character, since the readers hand them over as written, while the scroll id and the error
 * reasons come back decoded. Page and bulk answers that cannot be used must throw, whereas the two
 * reason functions return nothing for text they cannot read.
 */
#include "client/elastic_responses.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/json_scan.h"

namespace {

// Copies each source into a string, because the hit's views end with the visitor call. The page is
// stored after the read returns, so a read that throws leaves the caller's page as it was.
std::vector<std::string> sources_of(const std::string& body, ScrollPage* page = nullptr) {
  std::vector<std::string> sources;
  ScrollPage read = read_scroll_page(body, [&](const Hit& hit) { sources.emplace_back(hit.source); });
  if (page) *page = read;
  return sources;
}

// Has no comma at either end, so each body that splices it in adds its own separators.
const char* k_shards_ok = R"("_shards":{"total":2,"successful":2,"failed":0})";

TEST(ReadScrollPage, HandsEverySourceTextToTheVisitorInOrder) {
  // The number 1e999, the uneven spaces and the NaN token would not survive a source being parsed
  // and written again. The escape in the scroll id must come back as '='.
  std::string body = std::string(R"({"_scroll_id":"abc\u003d","took":1,"timed_out":false,)") + k_shards_ok +
                     R"(,"hits":{"total":2,"hits":[{"_id":"1","_source":{"a":1e999, "b" : [1,2]}},)"
                     R"({"_source":{"numValue":NaN},"sort":[0]}]}})";
  ScrollPage page;
  auto sources = sources_of(body, &page);
  EXPECT_EQ(page.scroll_id, "abc=");
  EXPECT_EQ(page.hits, 2u);
  EXPECT_EQ(sources, (std::vector<std::string>{R"({"a":1e999, "b" : [1,2]})", R"({"numValue":NaN})"}));
}

TEST(ReadScrollPage, HandsSourcesHoldingCommentsAsWritten) {
  // The second source holds a lone quote inside a line comment, which must not open a string. It
  // is an ordinary literal because the comment needs a real line break to end it.
  std::string body = std::string(R"({"_scroll_id":"x",)") + k_shards_ok + "," +
                     R"("hits":{"hits":[{"_id":"1","_source":{"numValue": 1 /* glitch */}},)" +
                     "{\"_source\":{\"a\": // \"note\n 2}}]}}";
  EXPECT_EQ(sources_of(body), (std::vector<std::string>{R"({"numValue": 1 /* glitch */})", "{\"a\": // \"note\n 2}"}));
}

TEST(ReadScrollPage, FlagsOnlyTheBodiesThatHoldNonFiniteTokens) {
  // The quoted "NaN" is a plain string. Its hit follows one that holds a real Infinity, so a flag
  // carried over from hit to hit would show here too.
  std::string body = std::string(R"({"_scroll_id":"x",)") + k_shards_ok +
                     R"(,"hits":{"hits":[{"_source":{"v":Infinity}},{"_source":{"v":"NaN"}}]}})";
  std::vector<bool> flags;
  read_scroll_page(body, [&](const Hit& hit) { flags.push_back(hit.non_finite); });
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST(ReadScrollPage, HandsEachHitsIdWithItsSourceWhereverTheIdStands) {
  // The id stands before the source, after it, nowhere, and with an escape. The second source also
  // has an "_id" of its own, which must not replace the hit's, and the escaped one keeps its
  // backslash.
  std::string body = std::string(R"({"_scroll_id":"x",)") + k_shards_ok +
                     R"(,"hits":{"hits":[{"_index":"i","_id":"AVx1","_source":{"n":1}},)"
                     R"({"_source":{"n":2,"_id":"inner"},"_id":"AVx2"},)"
                     R"({"_source":{"n":3}},)"
                     R"({"_id":"a\"b","_source":{"n":4},"sort":[3]}]}})";
  std::vector<std::pair<std::string, std::string>> hits;
  read_scroll_page(body, [&](const Hit& hit) { hits.emplace_back(hit.id, hit.source); });
  EXPECT_EQ(hits, (std::vector<std::pair<std::string, std::string>>{{"AVx1", R"({"n":1})"},
                                                                    {"AVx2", R"({"n":2,"_id":"inner"})"},
                                                                    {"", R"({"n":3})"},
                                                                    {R"(a\"b)", R"({"n":4})"}}));
}

TEST(ReadScrollPage, RefusesPagesThatWouldCopyAnIndexShort) {
  // Each row pairs a body with words its error must contain. The second row reports no failed
  // shard although 4 of 5 succeeded, so looking at "failed" alone would accept it. The last two
  // rows leave out a required member.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"_scroll_id":"x","_shards":{"total":5,"successful":3,"failed":2,"failures":[{"reason":"boom"}]},"hits":{"hits":[]}})",
       "2 of 5 shards failed"},
      {R"({"_scroll_id":"x","_shards":{"total":5,"successful":4,"failed":0},"hits":{"hits":[]}})", "1 of 5 shards"},
      {R"({"_scroll_id":"x","timed_out":true,"_shards":{"total":1,"successful":1,"failed":0},"hits":{"hits":[]}})",
       "timed out"},
      {R"({"_scroll_id":"x","_shards":{"total":1,"successful":1,"failed":0},"hits":{"hits":[{"_id":"1"}]}})",
       "no \"_source\""},
      {R"({"_scroll_id":"x","_shards":{"total":1,"successful":1,"failed":0},"hits":{"hits":[{"_source":[1]}]}})",
       "not an object"},
      {R"({"_scroll_id":"x","_shards":{"total":1,"successful":1,"failed":0},"hits":{"hits":[{"_id":1,"_source":{}}]}})",
       "\"_id\" is not a string"},
      {R"({"_shards":{"total":1,"successful":1,"failed":0},"hits":{"hits":[]}})", "_scroll_id"},
      {R"({"_scroll_id":"x","hits":{"hits":[]}})", "_shards"},
  };
  for (const auto& [body, words] : cases) {
    try {
      sources_of(body);
      // Reached when nothing was thrown. An exception of another type passes the handler below and
      // fails the test as well.
      ADD_FAILURE() << "accepted: " << body;
    } catch (const ResponseProblem& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
  }
}

TEST(ReadScrollPage, MalformedTextIsASyntaxError) {
  // The type is left open here: "[1,2]" is well-formed JSON that is merely not an object, while
  // the others are broken or cut off.
  for (std::string body : {"<html>", "", "[1,2]", R"({"_scroll_id":"x","hits":{"hits":[{"_source":{"a":1})"})
    EXPECT_ANY_THROW(sources_of(body)) << body;
  // This body lacks "_shards" too, so the syntax error has to surface before the missing member is
  // reported.
  EXPECT_THROW(sources_of(R"({"_scroll_id":"x","hits":{"hits":[{"_source":{"a":}}]}})"), JsonSyntaxError);
}

TEST(ReadBulkResponse, NoErrorsMeansEveryDocumentWasIndexed) {
  BulkOutcome outcome = read_bulk_response(R"({"errors":false,"items":[{"index":{"status":201}}]})", 1);
  EXPECT_TRUE(outcome.overloaded.empty());
  EXPECT_EQ(outcome.refused, 0u);
}

TEST(ReadBulkResponse, SeparatesOverloadFromRefusal) {
  // Positions count from 0 over all items, successes included: 1 and 3 are overloads, 2 and 4
  // refusals. Item 3 has an empty error object, so its 429 status is enough to class it.
  BulkOutcome outcome = read_bulk_response(
      R"({"errors":true,"items":[{"index":{"status":201}},{"index":{"status":429,"error":{"type":"es_rejected_execution_exception"}}},)"
      R"({"index":{"status":400,"error":{"type":"mapper_parsing_exception","reason":"failed to parse"}}},)"
      R"({"index":{"status":429,"error":{}}},{"index":{"status":400,"error":{"type":"second"}}}]})",
      5);
  EXPECT_EQ(outcome.overloaded, (std::vector<size_t>{1, 3}));
  EXPECT_EQ(outcome.refused, 2u);
  EXPECT_EQ(outcome.first_refused, 2u);
  EXPECT_NE(outcome.first_reason.find("mapper_parsing_exception"), std::string::npos) << outcome.first_reason;
}

const char* k_flood_stage =
    "index [x] blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage watermark, index has "
    "read-only-allow-delete block];";

TEST(ReadBulkResponse, TellsBlockedDocumentsFromOverloadedAndRefusedOnes) {
  std::string blocked_429 =
      std::string(R"({"index":{"status":429,"error":{"type":"cluster_block_exception","reason":")") + k_flood_stage +
      R"("}}})";
  // Items 1 and 2 are blocked, one with status 429 and one with 403, and must appear in neither
  // the overloaded nor the refused count. Item 2 puts the reason before the type and the status
  // last, so the class cannot be settled until the whole item is read.
  BulkOutcome outcome = read_bulk_response(
      R"({"errors":true,"items":[{"index":{"status":429,"error":{"type":"es_rejected_execution_exception"}}},)" +
          blocked_429 +
          R"(,{"index":{"error":{"reason":"index [x] blocked by: [FORBIDDEN/8/index write (api)];",)"
          R"("type":"cluster_block_exception"},"status":403}},)"
          R"({"index":{"status":400,"error":{"type":"mapper_parsing_exception","reason":"failed to parse"}}},)"
          R"({"index":{"status":201}}]})",
      5);
  EXPECT_EQ(outcome.blocked, 2u);
  EXPECT_EQ(outcome.block_reason, k_flood_stage);
  EXPECT_EQ(outcome.overloaded, (std::vector<size_t>{0}));
  EXPECT_EQ(outcome.refused, 1u);
  EXPECT_NE(outcome.first_reason.find("mapper_parsing_exception"), std::string::npos) << outcome.first_reason;
}

TEST(RequestBlockReason, OnlyABlockErrorHasOne) {
  using Reason = std::optional<std::string>;
  // In the first row the outer reason must win over the "r" nested in "root_cause". The third row
  // has a block without a reason, which gives an empty string and not an absent value: the caller
  // can still tell that a block was met.
  const std::vector<std::pair<std::string, Reason>> cases = {
      {R"({"error":{"root_cause":[{"type":"cluster_block_exception","reason":"r"}],"type":"cluster_block_exception",)"
       R"("reason":"blocked by: [FORBIDDEN/13/cluster read-only / allow delete (api)];"},"status":403})",
       "blocked by: [FORBIDDEN/13/cluster read-only / allow delete (api)];"},
      {R"({"status":429, "error" : {"reason":"r\u0021","type":"cluster_block_exception"}})", "r!"},
      {R"({"error":{"type":"cluster_block_exception"}})", ""},
      {R"({"error":{"type":"es_rejected_execution_exception","reason":"busy"},"status":429})", std::nullopt},
      {R"({"error":"cluster_block_exception","status":429})", std::nullopt},
      {R"({"error":{"type":7,"reason":"cluster_block_exception"}})", std::nullopt},
      {"<html>cluster_block_exception</html>", std::nullopt},
      {R"({"error":{"type":"cluster_block_exception")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, reason] : cases) EXPECT_EQ(request_block_reason(body), reason) << body;
}

const char* k_coordinating =
    "rejected execution of coordinating operation [coordinating_and_primary_bytes=0, replica_bytes=0, all_bytes=0, "
    "coordinating_operation_bytes=57671883, max_coordinating_and_primary_bytes=53687091]";

TEST(IndexingPressureReason, OnlyARejectionForBytesHasOne) {
  using Reason = std::optional<std::string>;
  const std::string coordinating = k_coordinating;
  // Both the error type and the byte figures in the reason are needed. The third row has the right
  // type but a full queue as its cause, and the fourth names the bytes under another type.
  const std::vector<std::pair<std::string, Reason>> cases = {
      {R"({"error":{"root_cause":[{"type":"es_rejected_execution_exception","reason":"r"}],)"
       R"("type":"es_rejected_execution_exception","reason":")" +
           coordinating + R"("},"status":429})",
       coordinating},
      {R"({"error":{"type":"es_rejected_execution_exception","reason":"rejected execution of primary operation )"
       R"([primary_operation_bytes=9, max_coordinating_and_primary_bytes=8]"}})",
       "rejected execution of primary operation [primary_operation_bytes=9, max_coordinating_and_primary_bytes=8]"},
      {R"({"error":{"type":"es_rejected_execution_exception","reason":"rejected execution of )"
       R"(org.elasticsearch.transport.TransportService on EsThreadPoolExecutor[name = n/write, queue capacity = )"
       R"(200]"},"status":429})",
       std::nullopt},
      {R"({"error":{"type":"cluster_block_exception","reason":"coordinating_operation_bytes"}})", std::nullopt},
      {R"({"error":"coordinating_operation_bytes","status":429})", std::nullopt},
      {"coordinating_operation_bytes", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, reason] : cases) EXPECT_EQ(indexing_pressure_reason(body), reason) << body;
}

TEST(LargestSourceBytes, IsTheLongestSourceTextOfTheHits) {
  // The second source is the longer: 25 characters, counting the space and the comment inside it,
  // against 7 for the first. The body has no scroll id and an incomplete "_shards", which this
  // reader must accept.
  EXPECT_EQ(
      largest_source_bytes(R"({"took":1,"_shards":{"total":1},"hits":{"total":{"value":2},"hits":[)"
                           R"({"_id":"a","_source":{"n":1}},{"_source":{"text":"abcdef" /* c */},"sort":[1]}]}})"),
      25u);
  EXPECT_EQ(largest_source_bytes(R"({"took":1,"hits":{"total":0,"max_score":null,"hits":[]}})"), 0u);
  EXPECT_THROW(largest_source_bytes(R"({"hits":{"hits":[{"_id":"a"}]}})"), ResponseProblem);
  EXPECT_THROW(largest_source_bytes(R"({"hits":{"hits":[{"_source":{"a":}}]}})"), JsonSyntaxError);
}

TEST(ReadBulkResponse, AnAnswerForFewerDocumentsThanSentIsAProblem) {
  // One item for two documents would leave the fate of the second unknown. The next two answers
  // have no "errors" member, or one that is not a boolean.
  EXPECT_THROW(read_bulk_response(R"({"errors":true,"items":[{"index":{"status":201}}]})", 2), ResponseProblem);
  EXPECT_THROW(read_bulk_response(R"({"took":3})", 1), ResponseProblem);
  EXPECT_THROW(read_bulk_response(R"({"errors":"no"})", 1), ResponseProblem);
}

}  // namespace
