#pragma once

#include <cstddef>
#include <string>

// What a progress display shows at one moment.
struct ProgressView {
  long long done = 0;
  long long total = 0;
  double elapsed = 0;     // seconds
  double rate = 0;        // documents per second: recent while running, the average once finished
  double left = -1;       // seconds to the end at `rate`; negative when unknown
  bool finished = false;  // finished views have no time left to show
  std::string place;      // where this part stands, e.g. "index 3/24"; may be empty
  std::string family;     // the whole family's counts, e.g. "family 1200/4000"; may be empty
  size_t in_flight = 0;   // bulk requests the copy may have in flight; 0: not shown
};

// The terminal line for `view`, at most width - 1 characters so that it never
// wraps: the bar shrinks first (from 30 marks down to 10, then goes), then
// the fields go in this order: requests in flight, elapsed time, family
// counts, place, rate, done/total, time left; the percentage stays.
std::string terminal_line(const ProgressView& view, int width);

// A line for a log: every field but the bar, after the local time and the
// subject, e.g. "2026-12-15 10:31:02 idx: index 3/24 45% 900/2000 ...".
std::string log_line(const ProgressView& view, const std::string& subject, const std::string& local_time);

// "index 3/24": the place of the `number`-th (from 1) of `count` indices.
std::string index_place(size_t number, size_t count);

// "HH:MM:SS", hours growing past 99 as needed.
std::string clock_text(double seconds);
