/*
 * Tests the segment part of the signature on responses built as JSON text, with no server
 * involved. Small helpers put together segments, shard copies and a whole response, and the tests
 * compare the signature of a common base with that of a variant. Equality is expected where only
 * order or ignored entries differ, inequality where the searchable segments do.
 */
#include "migrate/records/source_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "json_util.h"
#include "run_failure.h"

namespace {

// A _segments response for index "i" whose shards are given as JSON text.
std::string signature_of(const std::string& shards) {
  rapidjson::Document response;
  std::string error;
  // Reports a mistake in a test's own JSON together with the parser's message.
  EXPECT_TRUE(parse_json(R"({"_shards":{},"indices":{"i":{"shards":)" + shards + "}}}", response, error)) << error;
  return segments_signature(response, "i");
}

// `segments` is the inside of the object, without its braces: zero or more results of segment()
// joined by commas.
std::string copy(bool primary, const std::string& segments) {
  return std::string(R"({"routing":{"state":"STARTED","primary":)") + (primary ? "true" : "false") +
         R"(,"node":"n"},"segments":{)" + segments + "}}";
}

std::string segment(const std::string& name, int docs, int deleted, bool search = true) {
  return "\"" + name + R"(":{"generation":0,"num_docs":)" + std::to_string(docs) + R"(,"deleted_docs":)" +
         std::to_string(deleted) + R"(,"committed":false,"search":)" + (search ? "true" : "false") + "}";
}

// Shard 0 holds two segments of 3 and 2 documents, shard 1 one of 5. The text hashed for it is
// "0:\n_0 3 0\n_1 2 0\n1:\n_0 5 0\n".
const std::string k_base = R"({"0":[)" + copy(true, segment("_0", 3, 0) + "," + segment("_1", 2, 0)) + "]," +
                           R"("1":[)" + copy(true, segment("_0", 5, 0)) + "]}";

TEST(SegmentsSignature, SameSegmentsInAnotherOrderGiveTheSameSignature) {
  // Reverses both levels, the shards and the segments within shard 0, so each of the two sorts is
  // needed for the match.
  std::string reordered = R"({"1":[)" + copy(true, segment("_0", 5, 0)) + "]," + R"("0":[)" +
                          copy(true, segment("_1", 2, 0) + "," + segment("_0", 3, 0)) + "]}";
  EXPECT_EQ(signature_of(k_base), signature_of(reordered));
  EXPECT_EQ(signature_of(k_base).size(), 32u);
}

TEST(SegmentsSignature, ReplicasAndSegmentsKeptOnlyByACommitDoNotCount) {
  // Adds to the base a replica with a segment of its own, _7, and in the primary of shard 1 a
  // segment _9 whose search flag is false.
  std::string with_replica = R"({"0":[)" + copy(true, segment("_0", 3, 0) + "," + segment("_1", 2, 0)) + "," +
                             copy(false, segment("_7", 5, 0)) + "]," + R"("1":[)" +
                             copy(true, segment("_0", 5, 0) + "," + segment("_9", 4, 0, false)) + "]}";
  EXPECT_EQ(signature_of(k_base), signature_of(with_replica));
}

TEST(SegmentsSignature, EveryWriteThatBecomesSearchableChangesIt) {
  struct Change {
    const char* what;
    std::string shards;
  };
  // The deletion turns "_0 3 0" into "_0 2 1". The merge puts the 3 and 2 documents of shard 0
  // into one segment of 5: the content is the same, yet the signature is expected to change.
  const Change changes[] = {
      {"a document deleted", R"({"0":[)" + copy(true, segment("_0", 2, 1) + "," + segment("_1", 2, 0)) + "]," +
                                 R"("1":[)" + copy(true, segment("_0", 5, 0)) + "]}"},
      {"a new segment", R"({"0":[)" + copy(true, segment("_0", 3, 0) + "," + segment("_1", 2, 0)) + "]," + R"("1":[)" +
                            copy(true, segment("_0", 5, 0) + "," + segment("_1", 1, 0)) + "]}"},
      {"the same segment in another shard", R"({"0":[)" + copy(true, segment("_0", 5, 0)) + "]," + R"("1":[)" +
                                                copy(true, segment("_0", 3, 0) + "," + segment("_1", 2, 0)) + "]}"},
      {"a merge",
       R"({"0":[)" + copy(true, segment("_2", 5, 0)) + "]," + R"("1":[)" + copy(true, segment("_0", 5, 0)) + "]}"},
  };
  for (const auto& change : changes) EXPECT_NE(signature_of(k_base), signature_of(change.shards)) << change.what;
}

TEST(SegmentsSignature, AResponseWithoutTheIndexIsARunFailure) {
  rapidjson::Document response;
  std::string error;
  // Must succeed, so that the exception below comes from the absent index and not from unreadable
  // JSON.
  ASSERT_TRUE(parse_json(R"({"indices":{"other":{"shards":{}}}})", response, error));
  EXPECT_THROW(segments_signature(response, "i"), RunFailure);
}

}  // namespace
