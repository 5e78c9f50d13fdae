/*
 * Keeps the counts behind one progress display shared by a family's copy threads. A copy goes
 * through announce, advance and written, then finished once it is verified. Each call holds the
 * one mutex throughout, so the counts and the display change together.
 */
#include "migrate/copy/family_progress.h"

#include <algorithm>

namespace {
ProgressSetup family_setup(const std::string& family, std::FILE* out) {
  ProgressSetup setup = progress_of(family);
  setup.out = out;
  return setup;
}
}  // namespace

FamilyProgress::FamilyProgress(FamilySize size, const std::string& family, std::FILE* out)
    : m_display(size.documents, family_setup(family, out)), m_out(out), m_family(family), m_indices(size.indices) {
  m_display.set_part(m_family, place());
}

// Takes no lock itself: the public methods call it with m_mutex already held, and locking that
// again would deadlock.
std::string FamilyProgress::place() const {
  return std::to_string(m_running) + " copying, " + std::to_string(m_finished) + "/" + std::to_string(m_indices) +
         " done";
}

void FamilyProgress::announce(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_running;
  m_display.set_part(m_family, place());
  m_display.print_above(stdout, line);
}

void FamilyProgress::advance(long long documents) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_display.advance(documents);
}

void FamilyProgress::written() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Needs an earlier announce for the same copy, or the unsigned count wraps below zero.
  --m_running;
  m_display.set_part(m_family, place());
}

void FamilyProgress::in_flight(long long change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_in_flight += change;
  // A negative sum would turn into a huge size_t, so it is shown as 0 while m_in_flight keeps the
  // real sum.
  m_display.set_in_flight(static_cast<size_t>(std::max(m_in_flight, 0LL)));
}

void FamilyProgress::finished(const std::string& index, long long documents, std::chrono::steady_clock::duration took) {
  std::lock_guard<std::mutex> lock(m_mutex);
  double seconds = std::chrono::duration<double>(took).count();
  char rate[64];
  // 500 documents in 2 s give "2.0 s, 250 docs/s"; a zero duration gives rate 0 instead of
  // dividing by zero.
  std::snprintf(rate, sizeof rate, "%.1f s, %.0f docs/s", seconds, seconds > 0 ? documents / seconds : 0.0);
  size_t finished = ++m_finished;
  m_display.set_part(m_family, place());
  m_display.print_above(m_out, "Copied " + index + ": " + std::to_string(documents) + " documents in " + rate + " (" +
                                   std::to_string(finished) + " of " + std::to_string(m_indices) + ")");
  // The last copy's end is told by the closing line that follows.
  if (finished < m_indices) m_display.log_now();
}

void FamilyProgress::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_display.close();
}
