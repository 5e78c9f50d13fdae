#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "progress_layout.h"
#include "rate_window.h"

// What a display names and where it stands; every member has a default.
struct ProgressSetup {
  std::string subject;  // what its log lines name: an index, or the command
  std::string place;    // e.g. "index 3/24"; empty when alone
  // The family this display's documents belong to: its documents done before
  // this display and its total; a total of 0 shows no family.
  long long family_done = 0;
  long long family_total = 0;
  std::FILE* out = stderr;
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  // A thread that keeps the display alive while no step comes: it redraws
  // on a terminal every second and writes a log line when one is due. Tests
  // turn it off and call heartbeat() themselves.
  bool heartbeat_thread = true;
};

// A setup with its subject alone.
ProgressSetup progress_of(const std::string& subject);

// A progress display over a known total on standard error: done/total,
// percentage, elapsed time, the rate of the last seconds and the time left
// at that rate. On a terminal it is one line redrawn at most ten times a
// second, fitted to the terminal's width at each redraw. Elsewhere (a file,
// a pipe) it writes a line with the local time and the subject at least
// every 30 seconds, also while nothing moves, and one when closed, never a
// carriage return or an escape sequence. Closing (also by the destructor,
// when a failure unwinds) leaves the output on a fresh line.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(long long total, ProgressSetup setup = {});
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // One thread steps a display at a time; the count is atomic only so that
  // the heartbeat may read it.
  void step() {
    long long done = m_done.load(std::memory_order_relaxed) + 1;
    m_done.store(done, std::memory_order_relaxed);
    if (done >= m_next_check) tick();
  }
  void advance(long long steps) {
    long long done = m_done.load(std::memory_order_relaxed) + steps;
    m_done.store(done, std::memory_order_relaxed);
    if (done >= m_next_check) tick();
  }
  // The bulk requests the copy may have in flight, shown from now on. Off a
  // terminal, a change by half or more writes a log line at once (at most
  // one every few seconds); smaller changes wait for the next line.
  void set_in_flight(size_t requests);
  // Names the part now under way, for the lines that follow.
  void set_part(const std::string& subject, const std::string& place);
  // Writes a log line now (a part has ended); nothing on a terminal.
  void log_now();
  // Writes one line to `stream` above the display, which is drawn again
  // below it on a terminal.
  void print_above(std::FILE* stream, const std::string& line);
  // What the heartbeat thread does each second: redraw on a terminal, or
  // write a log line when none has been written for 30 seconds.
  void heartbeat();
  void close();

  long long done() const { return m_done.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  void tick();
  // Samples the rate, then redraws or logs when due; holds the lock.
  void refresh(Clock::time_point now, Clock::duration redraw_interval);
  ProgressView view_at(Clock::time_point now);
  void draw(Clock::time_point now);
  // What brings the cursor back to where the display's line starts.
  std::string start_of_line(int width);
  void write_log_line(Clock::time_point now);
  void beat_every_second();

  ProgressSetup m_setup;
  const bool m_terminal;
  const long long m_total;
  std::atomic<long long> m_done{0};
  long long m_next_check = 0;
  std::mutex m_mutex;  // everything below, and the output
  std::condition_variable m_wake;
  bool m_closed = false;
  const Clock::time_point m_start;
  Clock::time_point m_last_draw;
  Clock::time_point m_last_log;
  int m_drawn_length = 0;  // of the line on the terminal now
  RateWindow m_rate;
  size_t m_in_flight = 0;
  size_t m_in_flight_logged = 0;  // as the last log line showed it
  std::thread m_heartbeat;
};
