#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "migrate/copy/index_copy.h"
#include "migrate/copy/sample_transform.h"
#include "migrate/copy/shard_overrides.h"
#include "migrate/copy/stop_signal.h"
#include "migrate/index_family.h"
#include "migrate/records/progress_file.h"

// One family of time-series indices and how its indices are made.
struct TimeSeriesFamily {
  const rapidjson::Value& mapping;  // of every destination index of the family
  std::string index_name;           // the family's index name
  DocumentTransform data_transform;
  ShardOverrides overrides;  // absent: the source index's
};

// The two handles a creation reads and writes through.
struct CopyConnections {
  ElasticClient& source;
  ElasticClient& destination;
};

// What a family's copies do at the servers, as seams beside the claims,
// the order of records and the stop that the copy itself decides.
struct FamilyCopyEnds {
  // The creation of a source index's copy: its settings read at once (from
  // the source), the index made in the destination when the returned
  // function is called.
  std::function<std::function<CreatedIndex()>(const CopyConnections& ends, const std::string& source_name)> creation;
  // Writes one copy (write_copy).
  std::function<WrittenCopy(CopyWorker& worker, const CopyOrder& order)> write;
  // Verifies a written copy and waits for its replicas (finish_copy);
  // returns the documents copied.
  std::function<long long(ElasticClient& destination, CopyDisplay& display, const WrittenCopy& copy)> finish;
  // Deletes an index created ahead whose copy never began.
  std::function<void(ElasticClient& destination, const std::string& index)> remove;
  // Deletes the index of a copy that lost a bulk's answer, to copy it again
  // (discard_copy).
  std::function<void(ElasticClient& destination, const WrittenCopy& failed)> discard;
  // Reads a source index's count and signature (look_at_source) ahead of its
  // copy, while the copy before it runs; none: each copy looks for itself.
  std::function<SourceLook(ElasticClient& source, const std::string& source_name)> look = nullptr;
};

// The source's counts of `indices`, in their order, read before a family's
// copies begin. Hundreds of daily indices behind a long round trip would
// wait that many round trips one after the other: a large family is counted
// over a few connections side by side (one for each k_counts_per_reader
// indices, k_count_readers at most), the first the run's own; the first
// failure stops the others and is thrown.
constexpr size_t k_count_readers = 4;
constexpr size_t k_counts_per_reader = 16;
std::vector<long long> family_counts(const CopyRun& run, const std::vector<std::string>& indices);

// The copy of a family's indices to migrate, once planned: one index at a
// time, or up to run.jobs of them at once (each copy thread with its own
// connections), taking them in name order. Each copy is verified and
// recorded (its source's signature, then the progress file) as soon as it
// is written; the first failure stops every copy, and only copies verified
// before it are recorded. A copy that loses a bulk's answer begins again
// (write_with_recopies) while the others go on.
class FamilyCopy {
 public:
  // `source` is the family's listing at the source (each member's aliases);
  // `to_migrate` the members to copy, in order.
  FamilyCopy(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source, ProgressFile& progress);
  // The same with other ends than the servers'.
  FamilyCopy(const CopyRun& run, const TimeSeriesFamily& family, ProgressFile& progress, FamilyCopyEnds ends);
  FamilyCopy(const FamilyCopy&) = delete;
  FamilyCopy& operator=(const FamilyCopy&) = delete;

  // Copies `to_migrate`; returns once every copy is recorded, else throws
  // the first failure.
  void copy(const std::vector<std::string>& to_migrate);

  const CopyRun& run() const { return m_run; }
  const TimeSeriesFamily& family() const { return m_family; }
  ProgressFile& progress() { return m_progress; }
  std::mutex& recording() { return m_recording; }
  StopSignal& stop() { return m_stop; }
  const FamilyCopyEnds& ends() const { return m_ends; }

 private:
  static FamilyCopyEnds server_ends(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source);
  void one_at_a_time(const std::vector<std::string>& to_migrate);
  void side_by_side(const std::vector<std::string>& to_migrate);

  const CopyRun& m_run;
  const TimeSeriesFamily& m_family;
  ProgressFile& m_progress;
  FamilyCopyEnds m_ends;
  std::mutex m_recording;  // one record at a time, whichever thread verified it
  StopSignal m_stop;
};
