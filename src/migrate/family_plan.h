#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/copy/sample_transform.h"
#include "migrate/index_family.h"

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

// What a catch-up read of one recorded index present at both ends: the
// counts (each end refreshed first) and the source's signature, taken before
// them; and, only where the counts agree and no signature was recorded,
// whether the contents agree.
struct RecordedSight {
  std::string name;
  long long source_count = 0;
  long long destination_count = 0;
  std::string signature;
  std::optional<bool> same_content;
};

// True when a catch-up can tell whether the index changed only by comparing
// its contents: its counts agree and no signature of its source was recorded.
bool needs_content_comparison(const RecordedSight& sight, const Records& records);

// The change a catch-up saw in a recorded index, if any: its counts differ,
// its source's signature is no longer the one recorded, or (recorded without
// one) its contents differ.
std::optional<RecordedChange> change_seen(const RecordedSight& sight, const Records& records);

// What a run will do with one family, decided before it changes anything.
struct FamilyDecision {
  std::vector<RecordedChange> changed;  // recorded, may have changed (catch-up only)
  std::vector<std::string> to_delete;   // at the destination, sorted: unknown state, or changed
  std::vector<std::string> to_migrate;  // source names in order: unrecorded, or changed
  size_t skipped = 0;                   // recorded and left as they are
  // Recorded without a signature and found equal in content: the signature
  // their sources had before the comparison, for the run to keep.
  std::vector<std::pair<std::string, std::string>> confirmed;
};

// Decides on plain data: a member the records do not hold is copied (and
// deleted first where the destination has it); a recorded member is left as
// it is, unless what the catch-up saw of it (`seen`: none without a catch-up)
// shows a change: then it is copied again, its old copy deleted first.
FamilyDecision decide_family(const FamilyNames& names, const Records& records, const std::vector<RecordedSight>& seen);

// The source members a decision leaves as they are (recorded, and not to
// copy again), in the source's order.
std::vector<std::string> skipped_as_recorded(const std::vector<std::string>& source_names,
                                             const FamilyDecision& decision);

// What a run will do with one family; the real run and the dry run read the
// same plan.
struct FamilyPlan : FamilyDecision {
  SourceFamily source;
};

// Lists the family on both servers and applies the same checks as the run
// (closed members, recorded members missing at the destination). With a
// catch-up, every recorded member present on both sides is refreshed at the
// source and its signature compared with the one recorded (its content,
// where none was), and both ends are counted (each refreshed first). Then
// decides as decide_family does.
FamilyPlan plan_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name,
                       const Records& records, const CatchUp& catch_up);

// "<name>: <n> documents at the source, <m> at the destination (<d> more at
// the source)", or for equal counts what showed the change.
std::string change_line(const RecordedChange& change);

// The recorded members of the family `index_name` (names ending with it)
// that the source no longer holds, sorted: a run leaves their copies as they
// are, and says so.
std::vector<std::string> recorded_gone_from_source(const std::set<std::string>& recorded,
                                                   const std::vector<std::string>& source_names,
                                                   const std::string& index_name);

// Whether the progress file records any member of the family `index_name`.
bool records_family(const std::set<std::string>& recorded, const std::string& index_name);

// "<name> is recorded in migration_progress.txt but is no longer on <source>:
// <what this run does>; its copy stays at the destination".
std::string gone_from_source_line(const std::string& name, const std::string& source_host, const char* not_done);
