/*
 * Counts the copies, skips and documents of a run and measures the time during which at least one
 * copy was under way. Starts and ends meet in the set m_under_way, which drives the timing and
 * also names what an interrupted run has to redo. One mutex guards this state.
 */
#include "migrate/run_tally.h"

#include <cmath>
#include <cstdio>

#include "count_text.h"
#include "progress_layout.h"

void RunTally::started(const std::string& index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only a start that finds the set empty opens a busy span; later ones join it.
  if (m_under_way.empty()) m_busy_since = m_clock();
  m_under_way.insert(index);
}

void RunTally::copied(const std::string& index, long long documents) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The span is added once the last copy ends. Copies running from 0 to 3 s and from 1 to 2 s add
  // 3 s, not 4.
  if (m_under_way.erase(index) > 0 && m_under_way.empty()) m_busy += m_clock() - m_busy_since;
  ++m_copied;
  m_documents += documents;
}

void RunTally::skipped(size_t indices) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_skipped += static_cast<long long>(indices);
}

std::string RunTally::summary(std::chrono::steady_clock::duration elapsed) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A span still open counts up to now, but m_busy itself is left unchanged.
  auto busy = m_busy + (m_under_way.empty() ? std::chrono::steady_clock::duration{} : m_clock() - m_busy_since);
  return summary_line(m_copied, m_skipped, m_documents, std::chrono::duration<double>(busy).count(),
                      std::chrono::duration<double>(elapsed).count());
}

std::string RunTally::interrupted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return interrupted_line({m_under_way.begin(), m_under_way.end()});
}

std::string summary_line(long long copied, long long skipped, long long documents, double copy_seconds,
                         double all_seconds) {
  // Without measured copy time the rate is 0 rather than a division by zero.
  long long rate = copy_seconds > 0 ? std::llround(documents / copy_seconds) : 0;
  std::string line = "Migration complete: " + counted(copied, "index", "indices") + " copied, " +
                     with_thousands(skipped) + " skipped as already recorded, " +
                     counted(documents, "document", "documents") + " in " + clock_text(copy_seconds) + " (" +
                     with_thousands(rate) + " docs/s)";
  // A gap under one second is left out: 62.9 s in all against 62.0 s of copying adds nothing.
  if (all_seconds - copy_seconds >= 1.0) line += ", " + clock_text(all_seconds) + " in all";
  return line;
}

std::string interrupted_line(const std::vector<std::string>& under_way) {
  std::string line = "Interrupted: run the same command again; ";
  if (under_way.empty()) return line + "nothing will be copied again";
  // The separator goes before each name but the first.
  for (size_t i = 0; i < under_way.size(); ++i) line += (i ? ", " : "") + under_way[i];
  return line + " will be copied again";
}
