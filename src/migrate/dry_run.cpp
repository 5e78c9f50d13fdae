#include "migrate/dry_run.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "count_text.h"
#include "migrate/destination_lease.h"
#include "migrate/family_plan.h"
#include "migrate/index_family.h"
#include "migrate/mapping_resources.h"
#include "migrate/migration_arguments.h"
#include "migrate/progress_file.h"
#include "migrate/run_lock.h"
#include "migrate/signature_file.h"

namespace migrate {

namespace {

struct PlanTotals {
  long long indices_to_copy = 0;
  long long documents_to_copy = 0;
  long long indices_to_delete = 0;
  long long indices_skipped = 0;
};

void print_copy(ElasticClient& source, const std::string& name, const std::string& suffix, PlanTotals& totals) {
  long long documents = count(source, name);
  std::cout << "  copy: " << name << " (" << counted(documents, "document", "documents") << ")" << suffix << '\n';
  ++totals.indices_to_copy;
  totals.documents_to_copy += documents;
}

void plan_tags(const ParsedArguments& args, const CopyRun& copy, PlanTotals& totals) {
  const std::string& source_name = args.text("tag_index_name");
  std::cout << "Tag definition index " << source_name << ":\n";
  check_source_tag_index(copy.source, source_name);
  std::string destination_name = tag_index_name_at_destination(args);
  if (index_exists(copy.destination, destination_name)) {
    std::cout << "  delete at the destination, already there: " << destination_name << '\n';
    ++totals.indices_to_delete;
  }
  print_copy(copy.source, source_name, " to " + destination_name, totals);
}

void plan_family_phase(const CopyRun& copy, const char* what, const std::string& index_name, const FamilyPlan& plan,
                       const std::set<std::string>& recorded, PlanTotals& totals) {
  std::cout << what << " ending with \"" << index_name << "\":\n";
  if (plan.source.names.empty()) {
    std::cout << "  no index on " << copy.source.shown_host << " ends with \"" << index_name << "\"\n";
    std::string hint = near_names_hint(copy.source, index_name);
    if (!hint.empty()) std::cout << "  " << hint << '\n';
  }
  for (const auto& change : plan.changed) std::cout << "  changed since recorded: " << change_line(change) << '\n';
  for (const auto& name : plan.to_delete)
    std::cout << "  delete at the destination, unknown migration state: " << name << '\n';
  for (const auto& name : plan.to_migrate) print_copy(copy.source, name, "", totals);
  for (const auto& name : plan.source.names)
    if (recorded.count(name) &&
        std::find(plan.to_migrate.begin(), plan.to_migrate.end(), name) == plan.to_migrate.end())
      std::cout << "  skip, already recorded: " << name << '\n';
  totals.indices_to_delete += static_cast<long long>(plan.to_delete.size());
  totals.indices_skipped += static_cast<long long>(plan.skipped);
}

// The run reads each phase's mapping file as the phase begins, after the
// phases before it have copied: a missing one would end it half done.
void check_mapping_files(const ParsedArguments& args) {
  const std::pair<const char*, MappingKind> phases[] = {
      {"skip_tags", MappingKind::tag}, {"skip_annotations", MappingKind::annotation}, {"skip_data", MappingKind::data}};
  for (const auto& [skip, kind] : phases)
    if (!args.flag(skip)) load_index_mapping(args.whole("destination_version"), kind);
}

void print_skipped(const char* what, const char* flag) { std::cout << what << ": skipped (" << flag << ")\n"; }

}  // namespace

void print_plan(const ParsedArguments& args, const CopyRun& copy) {
  check_mapping_files(args);
  // Before the lock file is opened: were it a FIFO, its opening would wait.
  ProgressFile::check_regular_files();
  // A run started now would be refused while another holds the directory or
  // the destination.
  RunLock::check_free();
  DestinationLease::check_free(copy.destination, this_run(), leased_destination_names(args));
  Records records{ProgressFile::recorded(), SignatureFile::recorded()};
  const std::set<std::string>& recorded = records.names;
  // The run checks both families before its first change: so does its plan,
  // before it prints anything.
  auto family_plan = [&](const char* skip, const char* index_name,
                         DocumentTransform transform) -> std::optional<FamilyPlan> {
    if (args.flag(skip)) return std::nullopt;
    return plan_family(copy.source, copy.destination, args.text(index_name), records, {copy.catch_up, transform});
  };
  std::optional<FamilyPlan> annotations = family_plan("skip_annotations", "annotation_index_name", no_transform);
  std::optional<FamilyPlan> data = family_plan("skip_data", "data_index_name", transform_2_to_3);

  std::cout << "Dry run: nothing is changed on either server nor in this directory.\n";
  PlanTotals totals;
  if (args.flag("skip_tags")) print_skipped("Tag definition index", "--skip_tags");
  else plan_tags(args, copy, totals);
  if (!annotations) print_skipped("Annotation indices", "--skip_annotations");
  else
    plan_family_phase(copy, "Annotation indices", args.text("annotation_index_name"), *annotations, recorded, totals);
  if (!data) print_skipped("Data indices", "--skip_data");
  else plan_family_phase(copy, "Data indices", args.text("data_index_name"), *data, recorded, totals);
  std::cout << "Would copy " << counted(totals.indices_to_copy, "index", "indices") << " and "
            << counted(totals.documents_to_copy, "document", "documents") << ", delete "
            << counted(totals.indices_to_delete, "index", "indices") << " at the destination, skip "
            << counted(totals.indices_skipped, "index", "indices") << " already recorded." << std::endl;
}

}  // namespace migrate
