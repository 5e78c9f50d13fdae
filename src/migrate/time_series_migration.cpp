#include "migrate/time_series_migration.h"

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "confirmation_prompt.h"
#include "count_text.h"
#include "json_util.h"
#include "migrate/copy/family_copy.h"
#include "migrate/copy/index_claims.h"
#include "migrate/copy/index_copy.h"
#include "migrate/family_plan.h"
#include "migrate/index_family.h"
#include "migrate/records/progress_file.h"
#include "migrate/records/signature_file.h"
#include "run_failure.h"

std::vector<std::string> confirm_unknown_status(std::vector<std::string> indices) {
  std::sort(indices.begin(), indices.end());
  if (!confirm("The following indices have an unknown migration state and must be deleted before resuming", indices,
               "Confirm deletion? (y/n)"))
    throw RunFailure("User cancelled migration");
  return indices;
}

void prompt_for_unknown_status(ElasticClient& es, std::vector<std::string> indices) {
  delete_index(es, confirm_unknown_status(std::move(indices)));
}

namespace {

// A directory with no record of a family whose indices the destination
// already holds is most often not the directory the migration ran in: its
// records are where that run was started.
void say_nothing_recorded_here(const CopyRun& run, const TimeSeriesFamily& family, size_t at_destination) {
  std::cout.flush();
  std::cerr << "No index ending with \"" << family.index_name << "\" is recorded in " << ProgressFile::k_name
            << " in this directory, but the destination " << run.destination.shown_host << " already holds "
            << counted(static_cast<long long>(at_destination), "such index", "such indices")
            << ". If an earlier migration copied them, its progress file is in the directory that migration was "
               "started from: answer n, and run the same command there to resume it."
            << std::endl;
}

// The family's indices as the plan found them: recorded and skipped (with
// the signature recorded for each), or to copy (again, for those that
// changed since their record).
void tell_tally(RunTally& tally, const FamilyPlan& plan, const Records& records) {
  std::map<std::string, std::string> skipped;
  for (const auto& name : skipped_as_recorded(plan.source.names, plan)) {
    auto signature = records.signatures.find(name);
    skipped[name] = signature != records.signatures.end() ? signature->second : "";
  }
  for (const auto& [name, signature] : plan.confirmed) skipped[name] = signature;
  std::set<std::string> again;
  for (const auto& change : plan.changed) again.insert(change.name);
  tally.skipped(skipped);
  tally.planned(plan.to_migrate, again);
}

}  // namespace

void migrate_time_series_indices(const CopyRun& run, const TimeSeriesFamily& family) {
  ProgressFile progress;
  Records records{progress.completed_indices(), SignatureFile::recorded()};
  FamilyPlan plan =
      plan_family(run.source, run.destination, family.index_name, records, {run.catch_up, family.data_transform});
  for (const auto& [name, signature] : plan.confirmed) SignatureFile::record(name, signature);
  if (!plan.changed.empty()) {
    std::cout << "Changed since they were recorded:\n";
    for (const auto& change : plan.changed) std::cout << change_line(change) << '\n';
    std::cout.flush();
  }
  if (!plan.to_delete.empty()) {
    if (!records_family(records.names, family.index_name))
      say_nothing_recorded_here(run, family, plan.to_delete.size());
    // A changed index leaves the progress file before it is deleted, and
    // comes back once its new copy is verified.
    std::set<std::string> changed;
    for (const auto& change : plan.changed) changed.insert(change.name);
    std::vector<std::string> to_delete = confirm_unknown_status(plan.to_delete);
    if (!changed.empty()) progress.forget(changed);
    delete_index(run.destination, to_delete);
  }

  const auto& to_migrate = plan.to_migrate;
  tell_tally(run.tally, plan, records);
  std::cout << "Migrating the following indices:\n";
  for (const auto& name : to_migrate) std::cout << name << '\n';
  std::cout.flush();
  for (const auto& name : recorded_gone_from_source(records.names, plan.source.names, family.index_name))
    std::cerr << gone_from_source_line(name, run.source.shown_host, "not copied again") << std::endl;
  if (plan.skipped > 0)
    std::cerr << counted(static_cast<long long>(plan.skipped), "index", "indices") << " ending with \""
              << family.index_name << "\" skipped, already recorded in " << ProgressFile::k_name << std::endl;
  // An empty listing alone looks like a finished family; most often the
  // family's name was mistyped.
  if (plan.source.names.empty()) {
    std::cerr << "No index on " << run.source.shown_host << " ends with \"" << family.index_name
              << "\": nothing to migrate for this family" << std::endl;
    std::string hint = near_names_hint(run.source, family.index_name);
    if (!hint.empty()) std::cerr << hint << std::endl;
  }

  FamilyCopy(run, family, plan.source, progress).copy(to_migrate);
}

void check_time_series_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name) {
  plan_family(es_source, es_destination, index_name, {ProgressFile::recorded(), {}}, {});
}
