#include "migrate/family_plan.h"

#include <algorithm>

#include "count_text.h"

namespace {

bool contains(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// Both sides refreshed: the last samples written before the historian
// stopped may not be searchable yet, on either server.
long long refreshed_count(ElasticClient& es, const std::string& name) {
  refresh(es, name);
  return count(es, name);
}

std::vector<RecordedChange> changes_since_recorded(ElasticClient& es_source, ElasticClient& es_destination,
                                                   const std::vector<std::string>& source_names,
                                                   const std::vector<std::string>& destination_names,
                                                   const std::set<std::string>& recorded) {
  std::vector<RecordedChange> changed;
  for (const auto& name : source_names) {
    if (!recorded.count(name) || !contains(destination_names, name)) continue;
    long long at_source = refreshed_count(es_source, name);
    long long at_destination = refreshed_count(es_destination, name);
    if (at_source != at_destination) changed.push_back({name, at_source, at_destination});
  }
  return changed;
}

}  // namespace

FamilyPlan plan_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name,
                       const std::set<std::string>& recorded, bool catch_up) {
  FamilyPlan plan;
  plan.source = list_source_family(es_source, index_name);
  std::vector<std::string> destination_names = list_destination_family(es_destination, index_name);
  check_recorded_indices_present(recorded, plan.source.names, destination_names, es_destination);

  std::set<std::string> still_recorded = recorded;
  if (catch_up) {
    plan.changed = changes_since_recorded(es_source, es_destination, plan.source.names, destination_names, recorded);
    for (const auto& change : plan.changed) still_recorded.erase(change.name);
  }
  for (const auto& name : destination_names)
    if (!still_recorded.count(name)) plan.to_delete.push_back(name);
  std::sort(plan.to_delete.begin(), plan.to_delete.end());
  for (const auto& name : plan.source.names)
    if (!still_recorded.count(name)) plan.to_migrate.push_back(name);
  plan.skipped = plan.source.names.size() - plan.to_migrate.size();
  return plan;
}

std::string change_line(const RecordedChange& change) {
  long long difference = change.source_count - change.destination_count;
  std::string more = difference > 0 ? with_thousands(difference) + " more at the source"
                                    : with_thousands(-difference) + " more at the destination";
  return change.name + ": " + counted(change.source_count, "document", "documents") + " at the source, " +
         with_thousands(change.destination_count) + " at the destination (" + more + ")";
}
