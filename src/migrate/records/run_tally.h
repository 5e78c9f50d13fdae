#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Where one index of a run stands.
enum class CopyOutcome {
  skipped,    // recorded by an earlier run, left as it is
  pending,    // to be copied, not begun
  under_way,  // begun, not yet verified and recorded
  copied,     // verified and recorded
};

// One index a run found recorded or set out to copy, for its report.
struct IndexCopy {
  std::string source;
  std::string destination;
  CopyOutcome outcome = CopyOutcome::pending;
  bool again = false;            // recorded before and changed since: a catch-up copies it again
  long long documents = 0;       // copied and verified
  std::string source_signature;  // of the source as its copy began (skipped: as recorded); empty: none known
};

// A copy into an index named otherwise than its source.
struct RenamedCopy {
  std::string source;
  std::string destination;
};

// What a migration has done and what it is doing, for the line that ends it:
// the summary when it completes, or what a rerun copies again when Ctrl-C
// stopped it; and index by index, for the run's report. Every call may come
// from any copy thread.
class RunTally {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RunTally(Clock clock = std::chrono::steady_clock::now) : m_clock(std::move(clock)) {}

  // Indices a family's plan copies, in order; `again` those among them
  // that an earlier run recorded and that changed since.
  void planned(const std::vector<std::string>& indices, const std::set<std::string>& again = {});
  // A copy of the index begins, into an index of the same name or of the
  // name given; until it is copied, a rerun copies it again.
  void started(const std::string& index);
  void started(const RenamedCopy& renamed);
  // The copy of the index is verified and recorded; its source had
  // `source_signature` as the copy began.
  void copied(const std::string& index, long long documents, const std::string& source_signature = {});
  // Indices of a family that an earlier run recorded, each with the
  // signature recorded for its source (empty: none).
  void skipped(const std::map<std::string, std::string>& indices);

  // "Migration complete: ..." for a run that took `elapsed`, its rate over
  // the time a copy was under way (not the time spent at its questions).
  std::string summary(std::chrono::steady_clock::duration elapsed) const;
  // How to resume a run stopped by Ctrl-C, naming the copies under way.
  std::string interrupted() const;
  // Every index named so far, in the order first named.
  std::vector<IndexCopy> indices() const;

 private:
  IndexCopy& entry(const std::string& index);

  Clock m_clock;
  mutable std::mutex m_mutex;
  std::set<std::string> m_under_way;
  std::chrono::steady_clock::time_point m_busy_since;  // while a copy is under way
  std::chrono::steady_clock::duration m_busy{};        // before that
  long long m_copied = 0;
  long long m_skipped = 0;
  long long m_documents = 0;
  std::vector<IndexCopy> m_indices;
  std::map<std::string, size_t> m_positions;  // index name to its place in m_indices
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
