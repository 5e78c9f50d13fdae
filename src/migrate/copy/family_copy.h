#pragma once

#include <rapidjson/document.h>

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

// The copy of a family's indices to migrate, once planned: one index at a
// time, or up to run.jobs of them at once (each copy thread with its own
// connections), taking them in name order. Each copy is verified and
// recorded (its source's signature, then the progress file) as soon as it
// is written; the first failure stops every copy, and only copies verified
// before it are recorded.
class FamilyCopy {
 public:
  // `source` is the family's listing at the source (each member's aliases);
  // `to_migrate` the members to copy, in order.
  FamilyCopy(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source, ProgressFile& progress);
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

  // The index the copy of `source_name` is written into.
  DestinationIndex destination_index(const std::string& source_name, const rapidjson::Value& settings) const;

 private:
  void one_at_a_time(const std::vector<std::string>& to_migrate);
  void side_by_side(const std::vector<std::string>& to_migrate);

  const CopyRun& m_run;
  const TimeSeriesFamily& m_family;
  const SourceFamily& m_source;
  ProgressFile& m_progress;
  std::mutex m_recording;  // one record at a time, whichever thread verified it
  StopSignal m_stop;
};
