#include "migrate/family_plan.h"

#include <algorithm>
#include <iostream>

#include "count_text.h"
#include "migrate/index_comparison.h"
#include "migrate/source_signature.h"
#include "morvane_generation.h"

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

// Compares what the migration would write of the source index with what the
// destination holds, behind a display of its own: the index was recorded by
// a run that kept no signatures, so only its content can tell.
bool same_content(ElasticClient& es_source, ElasticClient& es_destination, const std::string& name, long long documents,
                  DocumentTransform transform) {
  std::cerr << name << " was recorded without a signature of its source: comparing its content at both ends"
            << std::endl;
  ComparedServers servers{es_source, es_destination, generation(es_source.version).scan,
                          generation(es_destination.version).scan};
  IndexComparison index;
  index.source_name = name;
  index.destination_name = name;
  index.transform = transform;
  ProgressDisplay display(documents, progress_of(name));
  compare_content(servers, index, display);
  display.close();
  return index.state == IndexState::ok;
}

class ChangeFinder {
 public:
  ChangeFinder(ElasticClient& es_source, ElasticClient& es_destination, const Records& records,
               DocumentTransform transform, FamilyPlan& plan)
      : m_source(es_source), m_destination(es_destination), m_records(records), m_transform(transform), m_plan(plan) {}

  void look_at(const std::string& name) {
    // Taken first: whatever the source gains after it is seen by the next
    // catch-up, never lost between the two.
    std::string signature = refreshed_source_signature(m_source, name);
    RecordedChange change{name, count(m_source, name), refreshed_count(m_destination, name)};
    if (change.source_count == change.destination_count) {
      auto kept = m_records.signatures.find(name);
      if (kept != m_records.signatures.end()) {
        if (kept->second == signature) return;
        change.seen = ChangeSeen::signature;
      } else if (same_content(m_source, m_destination, name, change.source_count, m_transform)) {
        m_plan.confirmed.emplace_back(name, signature);
        return;
      } else {
        change.seen = ChangeSeen::content;
      }
    }
    m_plan.changed.push_back(change);
  }

 private:
  ElasticClient& m_source;
  ElasticClient& m_destination;
  const Records& m_records;
  DocumentTransform m_transform;
  FamilyPlan& m_plan;
};

}  // namespace

FamilyPlan plan_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name,
                       const Records& records, const CatchUp& catch_up) {
  FamilyPlan plan;
  plan.source = list_source_family(es_source, index_name);
  std::vector<std::string> destination_names = list_destination_family(es_destination, index_name);
  check_recorded_indices_present(records.names, plan.source.names, destination_names, es_destination);

  std::set<std::string> still_recorded = records.names;
  if (catch_up.enabled) {
    ChangeFinder finder(es_source, es_destination, records, catch_up.transform, plan);
    for (const auto& name : plan.source.names)
      if (records.names.count(name) && contains(destination_names, name)) finder.look_at(name);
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
  std::string line = change.name + ": " + counted(change.source_count, "document", "documents") + " at the source, " +
                     with_thousands(change.destination_count) + " at the destination";
  if (difference > 0) return line + " (" + with_thousands(difference) + " more at the source)";
  if (difference < 0) return line + " (" + with_thousands(-difference) + " more at the destination)";
  if (change.seen == ChangeSeen::signature) return line + " (changed at the source since its copy began)";
  return line + " (the contents differ)";
}
