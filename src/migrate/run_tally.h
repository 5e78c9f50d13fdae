#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What a migration has done and what it is doing, for the line that ends it:
// the summary when it completes, or what a rerun copies again when Ctrl-C
// stopped it. Every call may come from any copy thread.
class RunTally {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RunTally(Clock clock = std::chrono::steady_clock::now) : m_clock(std::move(clock)) {}

  // A copy of the index begins; until it is copied, a rerun copies it again.
  void started(const std::string& index);
  // The copy of the index is verified and recorded.
  void copied(const std::string& index, long long documents);
  // Indices of a family that an earlier run recorded.
  void skipped(size_t indices);

  // "Migration complete: ..." for a run that took `elapsed`, its rate over
  // the time a copy was under way (not the time spent at its questions).
  std::string summary(std::chrono::steady_clock::duration elapsed) const;
  // How to resume a run stopped by Ctrl-C, naming the copies under way.
  std::string interrupted() const;

 private:
  Clock m_clock;
  mutable std::mutex m_mutex;
  std::set<std::string> m_under_way;
  std::chrono::steady_clock::time_point m_busy_since;  // while a copy is under way
  std::chrono::steady_clock::duration m_busy{};       // before that
  long long m_copied = 0;
  long long m_skipped = 0;
  long long m_documents = 0;
};

// "Migration complete: 27 indices copied, 3 skipped as already recorded,
// 1,000,000 documents in 00:01:02 (16,129 docs/s)", the time and the rate
// those of the copies; a run that took a second or more longer in all (its
// questions, its checks) says so: ", 00:01:30 in all".
std::string summary_line(long long copied, long long skipped, long long documents, double copy_seconds,
                         double all_seconds);

// "Interrupted: run the same command again; a, b will be copied again", or
// that nothing will be when no copy was under way.
std::string interrupted_line(const std::vector<std::string>& under_way);
