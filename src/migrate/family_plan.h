#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "elastic_client.h"
#include "migrate/index_family.h"
#include "migrate/sample_transform.h"

// How a catch-up saw that a recorded index no longer matches its source.
enum class ChangeSeen {
  counts,     // the document counts differ
  signature,  // the source changed since its copy began (equal counts: edits)
  content,    // recorded without a signature: the contents differ
};

// A recorded index whose copy may no longer match its source: the historian
// kept writing to it after it was copied.
struct RecordedChange {
  std::string name;
  long long source_count;
  long long destination_count;
  ChangeSeen seen = ChangeSeen::counts;
};

// What a run knows of its earlier copies, read from its working directory.
struct Records {
  std::set<std::string> names;                    // the progress file
  std::map<std::string, std::string> signatures;  // the signature file: index name to source signature
};

// Whether a plan looks again at the indices already recorded, and what the
// family's migration does to each document, for a content comparison.
struct CatchUp {
  bool enabled = false;
  DocumentTransform transform = no_transform;
};

// What a run will do with one family, worked out before it changes anything;
// the real run and the dry run read the same plan.
struct FamilyPlan {
  SourceFamily source;
  std::vector<RecordedChange> changed;  // recorded, may have changed (catch-up only)
  std::vector<std::string> to_delete;   // at the destination, sorted: unknown state, or changed
  std::vector<std::string> to_migrate;  // source names in order: unrecorded, or changed
  size_t skipped = 0;                   // recorded and left as they are
  // Recorded without a signature and found equal in content: the signature
  // their sources had before the comparison, for the run to keep.
  std::vector<std::pair<std::string, std::string>> confirmed;
};

// Lists the family on both servers and applies the same checks as the run
// (closed members, recorded members missing at the destination). With a
// catch-up, every recorded member present on both sides is refreshed at the
// source and its signature compared with the one recorded (its content,
// where none was), and both ends are counted (each refreshed first); one
// that may have changed is treated as not recorded.
FamilyPlan plan_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name,
                       const Records& records, const CatchUp& catch_up);

// "<name>: <n> documents at the source, <m> at the destination (<d> more at
// the source)", or for equal counts what showed the change.
std::string change_line(const RecordedChange& change);
