/*
 * Keeps the running account of a migration under one mutex: a list of indices with their states,
 * the totals, and the set of copies under way. Calls that name an index reach its record through
 * entry(), so an index may be skipped or started without having been planned. The two report lines
 * are built by free functions that take plain values, which lets them be checked without a tally.
 */
#include "migrate/records/run_tally.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "count_text.h"
#include "progress_layout.h"

// The caller must hold m_mutex, and must not keep the reference past another call for a new name,
// since push_back may move the records. The size taken before the insertion is the position the
// new record gets, so map and vector stay in step.
IndexCopy& RunTally::entry(const std::string& index) {
  auto [at, added] = m_positions.emplace(index, m_indices.size());
  if (added) {
    IndexCopy copy;
    copy.source = copy.destination = index;
    m_indices.push_back(std::move(copy));
  }
  return m_indices[at->second];
}

void RunTally::planned(const std::vector<std::string>& indices, const std::set<std::string>& again) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // For an index already listed, only `again` is overwritten; its outcome and counts stay.
  for (const auto& index : indices) entry(index).again = again.count(index) > 0;
}

// Takes no lock itself: the overload does, and a std::mutex must not be locked twice by one
// thread.
void RunTally::started(const std::string& index) { started(RenamedCopy{index, ""}); }

void RunTally::started(const RenamedCopy& renamed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Overlapping copies share one busy span, opened by the first of them, so parallel time is not
  // counted twice.
  if (m_under_way.empty()) m_busy_since = m_clock();
  m_under_way.insert(renamed.source);
  IndexCopy& copy = entry(renamed.source);
  copy.outcome = CopyOutcome::under_way;
  if (!renamed.destination.empty()) copy.destination = renamed.destination;
}

void RunTally::copied(const std::string& index, long long documents, const std::string& source_signature) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The span closes when the last copy leaves the set. Without the erase check, a name that was
  // never started would add a span from a stale m_busy_since.
  if (m_under_way.erase(index) > 0 && m_under_way.empty()) m_busy += m_clock() - m_busy_since;
  ++m_copied;
  m_documents += documents;
  IndexCopy& copy = entry(index);
  copy.outcome = CopyOutcome::copied;
  copy.documents = documents;
  copy.source_signature = source_signature;
}

void RunTally::skipped(const std::map<std::string, std::string>& indices) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_skipped += static_cast<long long>(indices.size());
  for (const auto& [index, signature] : indices) {
    IndexCopy& copy = entry(index);
    copy.outcome = CopyOutcome::skipped;
    copy.source_signature = signature;
  }
}

std::vector<IndexCopy> RunTally::indices() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_indices;
}

std::string RunTally::summary(std::chrono::steady_clock::duration elapsed) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Adds the span still open, if there is one, without closing it.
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
  // The check avoids a division by zero: 1,000,000 documents in 62 s give 16,129, and no measured
  // time gives 0.
  long long rate = copy_seconds > 0 ? std::llround(documents / copy_seconds) : 0;
  std::string line = "Migration complete: " + counted(copied, "index", "indices") + " copied, " +
                     with_thousands(skipped) + " skipped as already recorded, " +
                     counted(documents, "document", "documents") + " in " + clock_text(copy_seconds) + " (" +
                     with_thousands(rate) + " docs/s)";
  if (all_seconds - copy_seconds >= 1.0) line += ", " + clock_text(all_seconds) + " in all";
  return line;
}

std::string interrupted_line(const std::vector<std::string>& under_way) {
  std::string line = "Interrupted: run the same command again; ";
  if (under_way.empty()) return line + "nothing will be copied again";
  for (size_t i = 0; i < under_way.size(); ++i) line += (i ? ", " : "") + under_way[i];
  return line + " will be copied again";
}
