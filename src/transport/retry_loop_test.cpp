/*
 * Drives send_with_retries with scripted attempts, so no network is used and no time is spent
 * waiting. Each table row gives the codes the attempts return and the Ctrl-C answer, and the
 * lambdas record how often the loop sent and what it asked to wait. A separate test checks the
 * text added when the server stayed unreachable.
 */
#include "transport/retry_loop.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using std::chrono::milliseconds;

struct LoopCase {
  const char* label;
  Replay replay;
  std::vector<CURLcode> attempts;  // what each attempt gives, the last one repeated
  bool cut_short;
  size_t sent;                       // attempts made with max_retries 3
  std::vector<milliseconds> pauses;  // waited between them
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row,
// instead of the struct's bytes.
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.label; }

class RetryLoopRuns : public testing::TestWithParam<LoopCase> {};

TEST_P(RetryLoopRuns, AsOftenAsTheReplayRuleAndSettingsAllow) {
  const LoopCase& c = GetParam();
  HttpSettings settings;  // 3 retries
  size_t sent = 0;
  std::vector<milliseconds> pauses;
  HttpResult result =
      send_with_retries(settings, c.replay,
                        {[&] {
                           HttpResult r;
                           // The index is taken before sent grows, so the first attempt reads
                           // entry 0. Past the end it stays on the last entry: a row with one code
                           // gives that code to all four attempts.
                           r.code = c.attempts[std::min(sent++, c.attempts.size() - 1)];
                           r.transport_ok = r.code == CURLE_OK;
                           r.status = r.transport_ok ? 200 : 0;
                           return r;
                         },
                         [&] { return c.cut_short; }, [&](milliseconds wait) { pauses.push_back(wait); }});
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(pauses, c.pauses);
  // The loop must return its last attempt's result, not the first failure. With 2 sent and 2 codes
  // this expects entry 1; with 4 sent and 1 code, entry 0.
  EXPECT_EQ(result.code, c.attempts[std::min(c.sent, c.attempts.size()) - 1]);
}

constexpr Replay k_safe = Replay::safe;
constexpr Replay k_unsafe = Replay::unsafe;
const std::vector<milliseconds> k_none;
const std::vector<milliseconds> k_one{milliseconds(100)};
// The wait doubles from 100 ms: 100 << 0, 100 << 1, 100 << 2. Four attempts have three waits
// between them, as nothing is waited for after the last.
const std::vector<milliseconds> k_three{milliseconds(100), milliseconds(200), milliseconds(400)};

// An unsafe replay is repeated only when the connection was refused, since nothing had been sent;
// a lost answer is repeated for a safe one alone.
INSTANTIATE_TEST_SUITE_P(
    Table, RetryLoopRuns,
    testing::Values(
        LoopCase{"answered_at_once", k_unsafe, {CURLE_OK}, false, 1, k_none},
        LoopCase{"lost_answer_unsafe_once", k_unsafe, {CURLE_RECV_ERROR}, false, 1, k_none},
        LoopCase{"lost_answer_safe_again", k_safe, {CURLE_RECV_ERROR, CURLE_OK}, false, 2, k_one},
        LoopCase{"refused_connection_unsafe_again", k_unsafe, {CURLE_COULDNT_CONNECT, CURLE_OK}, false, 2, k_one},
        LoopCase{"unreachable_within_max_retries", k_safe, {CURLE_COULDNT_CONNECT}, false, 4, k_three},
        LoopCase{"ctrl_c_stops_retries", k_safe, {CURLE_COULDNT_CONNECT}, true, 1, k_none}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.label); });

TEST(RetryLoop, AnUnreachableServerSaysHowOftenItWasTried) {
  HttpSettings settings;
  settings.max_retries = 1;
  HttpResult result = send_with_retries(settings, Replay::safe,
                                        {[] {
                                           HttpResult r;
                                           r.code = CURLE_COULDNT_CONNECT;
                                           r.transport_error = "Could not connect";
                                           return r;
                                         },
                                         [] { return false; }, [](milliseconds) {}});
  // One retry makes two attempts, hence the plural; the pause returns at once, so the elapsed time
  // rounds to 0.0.
  EXPECT_EQ(result.transport_error, "Could not connect (2 attempts over 0.0 s)");
}

}  // namespace
