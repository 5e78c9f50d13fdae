/*
 * Runs the window on invented times, so nothing sleeps: `at` turns seconds into points of the
 * window's clock, and the tests pass growing counts to `add` before they ask for `rate`. The table
 * cases sample on whole seconds and expect exact rates; the dense case allows for the spacing
 * between kept samples. `seconds_left` is checked apart, since it keeps no state.
 */
#include "rate_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = RateWindow::Clock;

Clock::time_point at(double seconds) {
  return Clock::time_point() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A run described as stretches of a steady rate, sampled every second.
struct Stretch {
  double seconds;
  double rate;
};

struct RateCase {
  const char* name;
  std::vector<Stretch> run;
  double expected;  // the rate reported at the run's end
};

// The stalled half window, traced: at second 25 the base is the sample of second 15 with 1500
// done, and the count stands at 2000, so the rate is (2000 - 1500) / 10 = 50.
const std::vector<RateCase> k_rate_cases = {
    {"shorter than the window: the average since the start", {{2, 100}}, 100},
    {"steady", {{60, 500}}, 500},
    {"slowed down: only the last ten seconds count", {{60, 1000}, {15, 100}}, 100},
    {"half the window stalled", {{20, 100}, {5, 0}}, 50},
    {"stalled for the whole window", {{20, 100}, {10, 0}}, 0},
    {"sped up", {{30, 10}, {10, 2000}}, 2000},
};

TEST(RateWindow, RecentRate) {
  for (const auto& c : k_rate_cases) {
    RateWindow window(at(0));
    double now = 0;
    double done = 0;
    for (const auto& stretch : c.run)
      for (int s = 0; s < stretch.seconds; ++s) {
        now += 1;
        done += stretch.rate;
        window.add(at(now), static_cast<long long>(done));
      }
    EXPECT_DOUBLE_EQ(window.rate(at(now), static_cast<long long>(done)), c.expected) << c.name;
  }
}

TEST(RateWindow, SamplesCloseTogetherDoNotShortenTheWindow) {
  RateWindow window(at(0));
  // Calls come every 10 ms but only about one in 25 is kept, so the base may be up to some 260 ms
  // older than ten seconds: 1000 / 10.26 is about 97.5, hence the tolerance of 3.
  for (int ms = 10; ms <= 20000; ms += 10) window.add(at(ms / 1000.0), ms < 10000 ? 0 : (ms - 10000) / 10);
  // 100 documents a second for the last ten seconds, nothing before.
  EXPECT_NEAR(window.rate(at(20), 1000), 100, 3);
}

TEST(RateWindow, NoTimeNoRate) {
  RateWindow window(at(5));
  EXPECT_EQ(window.rate(at(5), 10), 0);
}

TEST(SecondsLeft, FromTheRate) {
  struct Case {
    long long done, total;
    double rate, expected;
  };
  // A finished count is tested before the rate, so 1000 of 1000 at rate 0 gives 0 and not the -1
  // of an unknown time.
  const std::vector<Case> cases = {
      {0, 1000, 100, 10}, {900, 1000, 50, 2}, {1000, 1000, 0, 0}, {1200, 1000, 10, 0}, {5, 1000, 0, -1}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(seconds_left(c.done, c.total, c.rate), c.expected) << c.done << "/" << c.total << " " << c.rate;
}

}  // namespace
