#pragma once

#include <set>
#include <string>
#include <vector>

#include "elastic_client.h"
#include "migrate/index_family.h"

// A recorded index whose copy no longer matches its source: the historian
// kept writing to it after it was copied.
struct RecordedChange {
  std::string name;
  long long source_count;
  long long destination_count;
};

// What a run will do with one family, worked out before it changes anything;
// the real run and the dry run read the same plan.
struct FamilyPlan {
  SourceFamily source;
  std::vector<RecordedChange> changed;  // recorded, counts differ (catch-up only)
  std::vector<std::string> to_delete;   // at the destination, sorted: unknown state, or changed
  std::vector<std::string> to_migrate;  // source names in order: unrecorded, or changed
  size_t skipped = 0;                   // recorded and left as they are
};

// Lists the family on both servers and applies the same checks as the run
// (closed members, recorded members missing at the destination). With
// `catch_up`, every recorded member present on both sides is counted on
// both (each refreshed first), and one whose counts differ is treated as
// not recorded.
FamilyPlan plan_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name,
                       const std::set<std::string>& recorded, bool catch_up);

// "<name>: <n> documents at the source, <m> at the destination (<d> more at the source)".
std::string change_line(const RecordedChange& change);
