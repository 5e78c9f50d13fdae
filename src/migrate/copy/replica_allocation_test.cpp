/*
 * Checks replicas_of and replica_wait on literal JSON. Both work on parsed values alone, so no
 * cluster or client is needed; the polling loop around them is not run here.
 */
#include "migrate/copy/replica_allocation.h"

#include <gtest/gtest.h>

#include <string>

#include "json_util.h"
#include "run_failure.h"

namespace {

// A literal that does not parse is reported with the parser's error, but the test goes on with the
// document as it is.
rapidjson::Document json(const std::string& text) {
  rapidjson::Document document;
  std::string error;
  EXPECT_TRUE(parse_json(text, document, error)) << error;
  return document;
}

struct ReplicasCase {
  const char* settings;
  long long replicas;
};

class ReplicasOf : public testing::TestWithParam<ReplicasCase> {};

TEST_P(ReplicasOf, ReadsNumberOrText) { EXPECT_EQ(replicas_of(json(GetParam().settings)), GetParam().replicas); }

// The last case is a settings value that is no object, which counts as 0 replicas like an absent
// member.
INSTANTIATE_TEST_SUITE_P(Settings, ReplicasOf,
                         testing::Values(ReplicasCase{R"({"number_of_replicas":1})", 1},
                                         ReplicasCase{R"({"number_of_replicas":"2","number_of_shards":"1"})", 2},
                                         ReplicasCase{R"({"number_of_shards":1})", 0}, ReplicasCase{"null", 0}));

// Each value fails at another point: "0-all" and "1x" leave text after the digits, -1 is below
// zero, and true is neither number nor text.
TEST(ReplicasOf, RefusesWhatIsNoCount) {
  for (const char* settings : {R"({"number_of_replicas":"0-all"})", R"({"number_of_replicas":-1})",
                               R"({"number_of_replicas":"1x"})", R"({"number_of_replicas":true})"})
    EXPECT_THROW(replicas_of(json(settings)), RunFailure) << settings;
}

struct WaitCase {
  const char* health;
  long long replicas;
  ReplicaWait expected;
};

class ReplicaWaitStep : public testing::TestWithParam<WaitCase> {};

TEST_P(ReplicaWaitStep, FromTheHealthAnswer) {
  EXPECT_EQ(replica_wait(json(GetParam().health), GetParam().replicas, "test"), GetParam().expected);
}

// The timed_out members only make the answers lifelike, as replica_wait does not read them. In the
// last case 2 replicas need 2 + 1 = 3 data nodes and 2 are there.
INSTANTIATE_TEST_SUITE_P(
    Health, ReplicaWaitStep,
    testing::Values(
        WaitCase{R"({"status":"green","timed_out":false,"number_of_data_nodes":3})", 1, ReplicaWait::allocated},
        WaitCase{R"({"status":"yellow","timed_out":true,"number_of_data_nodes":3})", 1, ReplicaWait::waiting},
        WaitCase{R"({"status":"red","timed_out":true,"number_of_data_nodes":2})", 1, ReplicaWait::shard_lost},
        WaitCase{R"({"status":"yellow","timed_out":true,"number_of_data_nodes":1})", 1, ReplicaWait::cannot_allocate},
        WaitCase{R"({"status":"yellow","timed_out":true,"number_of_data_nodes":2})", 2, ReplicaWait::cannot_allocate}));

// A yellow answer needs the node count to tell waiting from cannot_allocate; without a status
// nothing can be decided at all.
TEST(ReplicaWaitStep, FailsOnAnAnswerWithoutItsFields) {
  EXPECT_THROW(replica_wait(json(R"({"status":"yellow"})"), 1, "test"), RunFailure);
  EXPECT_THROW(replica_wait(json(R"({"number_of_data_nodes":3})"), 1, "test"), RunFailure);
}

}  // namespace
