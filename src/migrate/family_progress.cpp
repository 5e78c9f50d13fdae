/*
 * Puts the output of index copies that run side by side onto one progress display. The calls take
 * the same mutex before they touch the display or the count of finished indices, so copies on
 * different threads can neither interleave their lines nor lose a step.
 */
#include "migrate/family_progress.h"

FamilyProgress::FamilyProgress(long long total, size_t indices, std::FILE* out)
    : m_display(total, "classic", out), m_out(out), m_indices(indices) {}

void FamilyProgress::announce(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_display.print_above(stdout, line);
}

void FamilyProgress::advance(long long documents) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_display.advance(documents);
}

void FamilyProgress::finished(const std::string& index, long long documents,
                              std::chrono::steady_clock::duration took) {
  std::lock_guard<std::mutex> lock(m_mutex);
  double seconds = std::chrono::duration<double>(took).count();
  char rate[64];
  // A duration of zero gives a rate of 0 rather than a division by zero; 1500 documents in 2 s
  // read "2.0 s, 750 docs/s".
  std::snprintf(rate, sizeof rate, "%.1f s, %.0f docs/s", seconds, seconds > 0 ? documents / seconds : 0.0);
  m_display.print_above(m_out, "Copied " + index + ": " + std::to_string(documents) + " documents in " + rate + " (" +
                                   std::to_string(++m_finished) + " of " + std::to_string(m_indices) + ")");
}

void FamilyProgress::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_display.close();
}
