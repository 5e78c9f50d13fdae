#pragma once

#include <chrono>
#include <cstdio>
#include <string>

// A progress bar over a known total on standard error: steps done against the
// total, elapsed time and rate in documents per second. On a terminal it
// redraws at most ten times a second; elsewhere it stays silent while running
// and writes one final line when closed, so a log still holds the result.
// Closing (also by the destructor, when a failure unwinds) leaves the output
// on a fresh line.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(long long total, const std::string& style = "classic", std::FILE* out = stderr);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void step() {
    if (++m_done >= m_next_check) tick();
  }
  void advance(long long steps) {
    m_done += steps;
    if (m_done >= m_next_check) tick();
  }
  // Writes one line to `stream` above the display, which is drawn again
  // below it on a terminal.
  void print_above(std::FILE* stream, const std::string& line);
  void close();

  long long done() const { return m_done; }
  // The line the display shows now, without any terminal control.
  std::string render() const;

 private:
  void tick();
  void draw();

  std::FILE* m_out;
  bool m_terminal;
  bool m_closed = false;
  long long m_total;
  long long m_done = 0;
  long long m_next_check = 0;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_last_draw;
};
