/*
 * Drives a NodePool over scripted nodes to check its rotation, how long failing nodes are set
 * aside, and when a request is handed to another node. ScriptedNodes supplies the opener and the
 * clock, so a test moves time by adding to `now` and nothing sleeps. The scripts fix which
 * requests a node may receive and in what order, so they are part of what is checked, beside the
 * explicit expectations.
 */
#include "transport/node_pool.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/scripted_transport.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A pool over nodes "a", "b", ... whose answers are scripted per node, on a
// clock the test moves.
struct ScriptedNodes {
  // The map sorts its keys, so "a" is node 0 and "b" node 1 whatever order a test writes them in.
  explicit ScriptedNodes(const std::map<std::string, std::vector<ScriptedStep>>& scripts, long max_retries = 0) {
    HttpSettings settings;
    settings.max_retries = max_retries;
    std::vector<std::string> urls;
    urls.reserve(scripts.size());
    for (const auto& [url, script] : scripts) urls.push_back(url);
    pool = std::make_unique<QuietPool>(
        urls, urls, settings,
        [this, scripts](const std::string& url) {
          opened.push_back(url);
          auto node = std::make_unique<ScriptedTransport>(scripts.at(url));
          // The pool owns the transport; this pointer is good only while the pool lives.
          nodes[url] = node.get();
          return node;
        },
        [this] { return now; });
  }
  // Gives up without waiting between attempts.
  struct QuietPool : NodePool {
    using NodePool::NodePool;
    void pause(std::chrono::milliseconds) override {}
  };

  HttpResult get() { return pool->request(HttpMethod::get, "/"); }
  HttpResult bulk() {
    return pool->request(HttpMethod::post, "/dst/_bulk", "{}\n", "application/x-ndjson", Replay::unsafe);
  }

  // Equal to a new node's back_at, and set_aside compares with a strict greater-than, so no node
  // starts aside.
  Time now{};
  std::vector<std::string> opened;
  std::map<std::string, ScriptedTransport*> nodes;
  std::unique_ptr<NodePool> pool;  // destroyed first: its nodes check their scripts
};

const ScriptedStep k_answer{"GET /", 200, "{}"};
const ScriptedStep k_refused{"GET /", 0, "", CURLE_COULDNT_CONNECT};

TEST(NodePool, SpreadsRequestsRoundRobinOpeningEachNodeWhenFirstUsed) {
  ScriptedNodes pool({{"a", {k_answer, k_answer}}, {"b", {k_answer, k_answer}}, {"c", {k_answer, k_answer}}});
  EXPECT_TRUE(pool.get().transport_ok);
  EXPECT_EQ(pool.opened, std::vector<std::string>{"a"});
  // Five more make six requests over three nodes, which uses up both answers of each script.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.get().transport_ok);
  EXPECT_EQ(pool.opened, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(NodePool, SetsARefusingNodeAsideAndSendsToTheNextAtOnce) {
  ScriptedNodes pool({{"a", {k_refused, k_answer}}, {"b", {k_answer, k_answer, k_answer}}});
  EXPECT_TRUE(pool.get().transport_ok);  // a refused, b answered
  EXPECT_TRUE(pool.pool->set_aside(0));
  EXPECT_TRUE(pool.get().transport_ok);  // b alone while a is aside
  // At 29 s node a, due back at 30 s, is still aside, so b gives its third and last answer.
  pool.now += 29s;
  EXPECT_TRUE(pool.get().transport_ok);
  pool.now += 2s;
  EXPECT_FALSE(pool.pool->set_aside(0));
  EXPECT_TRUE(pool.get().transport_ok);  // a again, back after 30 s
  // The refusal and the final answer: nothing went to a while it was aside.
  EXPECT_EQ(pool.nodes["a"]->sent().size(), 2u);
}

TEST(NodePool, TriesEveryNodeOnceWhenAllAreAsideAndDoublesTheirTime) {
  // Both are refused at time 0 and due back at 30 s; the second request, still at time 0, is
  // refused by both again and doubles that to 60 s.
  ScriptedNodes pool({{"a", {k_refused, k_refused, k_answer}}, {"b", {k_refused, k_refused}}});
  HttpResult failed = pool.get();
  EXPECT_FALSE(failed.transport_ok);
  // The error reported is that of the last node tried.
  EXPECT_EQ(failed.transport_error.rfind("node b: ", 0), 0u) << failed.transport_error;
  EXPECT_TRUE(pool.pool->set_aside(0) && pool.pool->set_aside(1));
  EXPECT_FALSE(pool.get().transport_ok);  // both aside: both tried once more
  pool.now += 31s;                        // not yet back: 60 s now
  EXPECT_TRUE(pool.pool->set_aside(0));
  // Both are due at 60 s, so the tie falls to round-robin order, which puts a first.
  EXPECT_TRUE(pool.get().transport_ok);  // a, soonest back
}

struct HandOver {
  const char* label;
  ScriptedStep on_a;
  std::vector<ScriptedStep> on_b;  // empty: b is never asked
  Replay replay;
  // Means that an HTTP status came back, not that it was a success: the 503 row expects true.
  bool answered;
  // Separate from handing over: a timeout sets a aside though the unsafe request goes no further,
  // while a lost answer leaves a in rotation even when the safe request is retried on b.
  bool a_aside;
};

void PrintTo(const HandOver& c, std::ostream* out) { *out << c.label; }

class NodePoolHandsOver : public testing::TestWithParam<HandOver> {};

// With one retry allowed, as the retry rule decides, on the next node.
TEST_P(NodePoolHandsOver, OnlyWhatCannotHaveReachedTheNodeOrIsSafe) {
  const HandOver& c = GetParam();
  // Node a comes first as the rotation starts at index 0. A refused request reaches b within the
  // same attempt; a safe one whose answer was lost ends the attempt and reaches b through the
  // single retry, because the rotation has already moved on.
  ScriptedNodes pool({{"a", {c.on_a}}, {"b", c.on_b}}, 1);
  HttpResult result = pool.pool->request(HttpMethod::post, "/x", "{}", "application/json", c.replay);
  EXPECT_EQ(result.transport_ok, c.answered) << result.transport_error;
  EXPECT_EQ(pool.pool->set_aside(0), c.a_aside);
}

const ScriptedStep k_post{"POST /x", 200, "{}"};

INSTANTIATE_TEST_SUITE_P(
    Table, NodePoolHandsOver,
    testing::Values(
        HandOver{
            "refused_unsafe_to_next", {"POST /x", 0, "", CURLE_COULDNT_CONNECT}, {k_post}, Replay::unsafe, true, true},
        HandOver{"unresolved_unsafe_to_next",
                 {"POST /x", 0, "", CURLE_COULDNT_RESOLVE_HOST},
                 {k_post},
                 Replay::unsafe,
                 true,
                 true},
        HandOver{"lost_answer_unsafe_never", {"POST /x", 0, "", CURLE_RECV_ERROR}, {}, Replay::unsafe, false, false},
        HandOver{
            "timed_out_unsafe_never", {"POST /x", 0, "", CURLE_OPERATION_TIMEDOUT}, {}, Replay::unsafe, false, true},
        HandOver{"lost_answer_safe_to_next", {"POST /x", 0, "", CURLE_RECV_ERROR}, {k_post}, Replay::safe, true, false},
        HandOver{"gateway_503_unsafe_never", {"POST /x", 503, ""}, {}, Replay::unsafe, true, false}),
    [](const testing::TestParamInfo<HandOver>& info) { return std::string(info.param.label); });

}  // namespace
