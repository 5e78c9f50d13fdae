#pragma once

#include <chrono>
#include <deque>

// The rate of the last few seconds, from samples of a growing count: an
// average since the start would hide a server that has slowed down. The
// caller passes the times, so the arithmetic needs no real clock.
class RateWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateWindow(Clock::time_point start, Clock::duration span = std::chrono::seconds(10));

  // Records `done` at `now`; samples closer than a quarter of a second to the
  // last one are skipped, which keeps the window a few dozen samples long.
  void add(Clock::time_point now, long long done);
  // Documents per second between the newest sample at least `span` old (or
  // the start) and (now, done); 0 when no time has passed.
  double rate(Clock::time_point now, long long done);

 private:
  struct Sample {
    Clock::time_point at;
    long long done;
  };
  void forget_before(Clock::time_point now);

  Clock::duration m_span;
  std::deque<Sample> m_samples;
};

// Seconds until `total` at `rate` from `done`; negative when unknown (no rate).
double seconds_left(long long done, long long total, double rate);
