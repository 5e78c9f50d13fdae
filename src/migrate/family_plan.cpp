/*
 * Decides which members of one index family to delete, copy or leave. plan_family lists both ends
 * and stops if a recorded member is missing at the destination; with a catch-up, CatchUpReader
 * then gathers a RecordedSight of each recorded member. decide_family works on that plain data
 * without asking a server, and change_seen judges each sight. The functions at the end pick out
 * recorded names and word the messages.
 */
#include "migrate/family_plan.h"

#include <algorithm>
#include <iostream>

#include "client/morvane_generation.h"
#include "count_text.h"
#include "migrate/records/progress_file.h"
#include "migrate/records/source_signature.h"
#include "verify/index_comparison.h"

namespace {

// Both sides refreshed: the last samples written before the historian
// stopped may not be searchable yet, on either server.
long long refreshed_count(ElasticClient& es, const std::string& name) {
  refresh(es, name);
  return count(es, name);
}

// Compares what the migration would write of the source index with what the
// destination holds, behind a display of its own: the index was recorded by
// a run that kept no signatures, so only its content can tell.
bool same_content(const ComparedServers& servers, const std::string& name, long long documents,
                  DocumentTransform transform) {
  std::cerr << name << " was recorded without a signature of its source: comparing its content at both ends"
            << std::endl;
  IndexComparison index;
  index.source_name = name;
  index.destination_name = name;
  index.transform = transform;
  ProgressDisplay display(documents, progress_of(name));
  compare_content(servers, index, display);
  display.close();
  // Any state but ok counts as a difference, which leads to a new copy and not to a confirmed
  // signature.
  return index.state == IndexState::ok;
}

// Reads what a catch-up needs of each recorded member present at both ends.
class CatchUpReader {
 public:
  CatchUpReader(const ComparedServers& servers, const Records& records, DocumentTransform transform)
      : m_servers(servers), m_records(records), m_transform(transform) {}

  RecordedSight look_at(const std::string& name) {
    RecordedSight sight;
    sight.name = name;
    // Taken first: whatever the source gains after it is seen by the next
    // catch-up, never lost between the two.
    sight.signature = refreshed_source_signature(m_servers.source, name);
    // Needs no refresh of its own: taking the signature has just refreshed the source. The
    // destination has had none yet, hence refreshed_count below.
    sight.source_count = count(m_servers.source, name);
    sight.destination_count = refreshed_count(m_servers.destination, name);
    // same_content stays unset where the counts or a recorded signature settle the matter, which
    // spares the comparison.
    if (needs_content_comparison(sight, m_records))
      sight.same_content = same_content(m_servers, name, sight.source_count, m_transform);
    return sight;
  }

 private:
  const ComparedServers& m_servers;
  const Records& m_records;
  DocumentTransform m_transform;
};

bool contains(const std::set<std::string>& names, const std::string& name) { return names.count(name) > 0; }

}  // namespace

// Has to stay in step with change_seen: a sight that passes its tests of counts and signature is
// one for which this is true. Were the comparison left out for such a sight, its unset
// same_content would be taken for a change.
bool needs_content_comparison(const RecordedSight& sight, const Records& records) {
  return sight.source_count == sight.destination_count && !records.signatures.count(sight.name);
}

// The first test that settles the matter names the change. Counts of 10 and 8 give
// ChangeSeen::counts, the default, even where the signature matches. Counts of 10 and 10 with a
// recorded signature depend on that signature alone, and the contents are consulted only when none
// was recorded.
std::optional<RecordedChange> change_seen(const RecordedSight& sight, const Records& records) {
  RecordedChange change{sight.name, sight.source_count, sight.destination_count};
  if (sight.source_count != sight.destination_count) return change;
  auto kept = records.signatures.find(sight.name);
  if (kept != records.signatures.end()) {
    if (kept->second == sight.signature) return std::nullopt;
    change.seen = ChangeSeen::signature;
    return change;
  }
  // An unset result is treated as a difference, so doubt leads to a new copy.
  if (sight.same_content.value_or(false)) return std::nullopt;
  change.seen = ChangeSeen::content;
  return change;
}

// Starts from the recorded names and takes out those that changed; both lists then follow from
// what is left. With a, b and c at the source, b at the destination and recorded, and counts of 10
// and 8 for b, b leaves the set: to_delete is b, to_migrate is a, b, c, and skipped is 3 - 3 = 0.
// Without a change b stays in, nothing is deleted, and skipped is 3 - 2 = 1.
FamilyDecision decide_family(const FamilyNames& names, const Records& records, const std::vector<RecordedSight>& seen) {
  FamilyDecision decision;
  std::set<std::string> still_recorded = records.names;
  for (const auto& sight : seen) {
    std::optional<RecordedChange> change = change_seen(sight, records);
    if (change) {
      decision.changed.push_back(*change);
      still_recorded.erase(sight.name);
    } else if (sight.same_content.value_or(false)) {
      // Reached only through a content comparison: a member whose signature matched has
      // same_content unset and needs no new signature.
      decision.confirmed.emplace_back(sight.name, sight.signature);
    }
  }
  for (const auto& name : names.destination)
    if (!contains(still_recorded, name)) decision.to_delete.push_back(name);
  std::sort(decision.to_delete.begin(), decision.to_delete.end());
  for (const auto& name : names.source)
    if (!contains(still_recorded, name)) decision.to_migrate.push_back(name);
  decision.skipped = names.source.size() - decision.to_migrate.size();
  return decision;
}

std::vector<std::string> skipped_as_recorded(const std::vector<std::string>& source_names,
                                             const FamilyDecision& decision) {
  std::vector<std::string> skipped;
  for (const auto& name : source_names)
    if (std::find(decision.to_migrate.begin(), decision.to_migrate.end(), name) == decision.to_migrate.end())
      skipped.push_back(name);
  return skipped;
}

FamilyPlan plan_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name,
                       const Records& records, const CatchUp& catch_up) {
  FamilyPlan plan;
  plan.source = list_source_family(es_source, index_name);
  FamilyNames names{plan.source.names, list_destination_family(es_destination, index_name)};
  check_recorded_indices_present(records.names, names, es_destination.shown_host);

  std::vector<RecordedSight> seen;
  if (catch_up.enabled) {
    ComparedServers servers{es_source, es_destination, generation(es_source.version).scan,
                            generation(es_destination.version).scan};
    CatchUpReader reader(servers, records, catch_up.transform);
    // The binary search relies on the destination names being sorted. A member it missed would get
    // no sight, and decide_family would skip it as recorded without a look.
    for (const auto& name : names.source)
      if (contains(records.names, name) && std::binary_search(names.destination.begin(), names.destination.end(), name))
        seen.push_back(reader.look_at(name));
  }
  // Assigns the base part only, so the plan.source filled above is kept. Without a catch-up, seen
  // is empty and recorded members stay as they are.
  static_cast<FamilyDecision&>(plan) = decide_family(names, records, seen);
  return plan;
}

std::string change_line(const RecordedChange& change) {
  long long difference = change.source_count - change.destination_count;
  std::string line = change.name + ": " + counted(change.source_count, "document", "documents") + " at the source, " +
                     with_thousands(change.destination_count) + " at the destination";
  // Counts of 10 and 8 end in "(2 more at the source)", 8 and 10 in "(2 more at the destination)",
  // the difference negated to print as positive. Only equal counts get as far as change.seen.
  if (difference > 0) return line + " (" + with_thousands(difference) + " more at the source)";
  if (difference < 0) return line + " (" + with_thousands(-difference) + " more at the destination)";
  if (change.seen == ChangeSeen::signature) return line + " (changed at the source since its copy began)";
  return line + " (the contents differ)";
}

// The bare family name is no member: for "data", "x-data" counts and "data" itself does not.
bool records_family(const std::set<std::string>& recorded, const std::string& index_name) {
  return std::any_of(recorded.begin(), recorded.end(),
                     [&](const std::string& name) { return name.ends_with(index_name) && name != index_name; });
}

std::vector<std::string> recorded_gone_from_source(const std::set<std::string>& recorded,
                                                   const std::vector<std::string>& source_names,
                                                   const std::string& index_name) {
  // Comes out sorted because the recorded names are walked in the order of their std::set;
  // source_names may be in any order.
  std::vector<std::string> gone;
  for (const auto& name : recorded)
    if (name.ends_with(index_name) && name != index_name &&
        std::find(source_names.begin(), source_names.end(), name) == source_names.end())
      gone.push_back(name);
  return gone;
}

std::string gone_from_source_line(const std::string& name, const std::string& source_host, const char* not_done) {
  return name + " is recorded in " + ProgressFile::k_name + " but is no longer on " + source_host + ": " + not_done +
         "; its copy stays at the destination";
}
