#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "progress_display.h"

// One display for a family whose indices are copied side by side: the
// documents of the whole family against its total, how many copies run and
// how many indices are done. Each copy's "Migrating" line is printed above
// it as the copy starts, and a line on standard error as it ends (followed,
// in a log, by a line with the time of day), so several copies at once stay
// readable on a terminal and in a log. Every call may come from any copy
// thread.
// The size of a family's copy: its documents and its indices.
struct FamilySize {
  long long documents = 0;
  size_t indices = 0;
};

class FamilyProgress {
 public:
  FamilyProgress(FamilySize size, const std::string& family = "", std::FILE* out = stderr);

  // A line for standard output, printed above the display.
  void announce(const std::string& line);
  void advance(long long documents);
  // A copy's documents are all written: it no longer counts as copying.
  void written();
  // The bulk requests the copies may have in flight changed by `change`.
  void in_flight(long long change);
  // A written copy is verified: its line is printed.
  void finished(const std::string& index, long long documents, std::chrono::steady_clock::duration took);
  void close();

 private:
  std::string place() const;

  std::mutex m_mutex;
  ProgressDisplay m_display;
  std::FILE* m_out;
  std::string m_family;
  size_t m_indices;
  size_t m_finished = 0;
  size_t m_running = 0;
  long long m_in_flight = 0;
};
