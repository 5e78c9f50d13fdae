/*
 * Prints what a migration would do, from the same checks and family plans. Checks of the mapping
 * files, the working directory and the destination lease come first, then a plan for each family
 * that is not skipped, kept in a list parallel to the phases. Only then does a PlanPrinter go
 * through the phases in order, adding to its totals as it prints. A phase with a single index has
 * no plan made beforehand: both servers are asked about it while its lines are printed.
 */
#include "migrate/dry_run.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "count_text.h"
#include "migrate/destination_lease.h"
#include "migrate/family_plan.h"
#include "migrate/index_family.h"
#include "migrate/mapping_resources.h"
#include "migrate/migration_arguments.h"
#include "migrate/phase.h"
#include "migrate/records/progress_file.h"
#include "migrate/records/signature_file.h"
#include "migrate/run_lock.h"

namespace migrate {

namespace {

struct PlanTotals {
  long long indices_to_copy = 0;
  long long documents_to_copy = 0;
  long long indices_to_delete = 0;
  long long indices_skipped = 0;
};

// Prints the plan phase by phase and keeps its totals.
class PlanPrinter {
 public:
  explicit PlanPrinter(const CopyRun& copy) : m_copy(copy) {}

  // An index already at the destination adds one deletion and does not cancel the copy: the plan
  // then shows both a delete and a copy for this phase.
  void single_index(const PhaseOption& option) {
    const std::string& source_name = option.index_name;
    std::cout << option.phase->title << " " << source_name << ":\n";
    check_source_tag_index(m_copy.source, source_name);
    const std::string& destination = option.destination_name;
    if (index_exists(m_copy.destination, destination)) {
      std::cout << "  delete at the destination, already there: " << destination << '\n';
      ++m_totals.indices_to_delete;
    }
    print_copy(source_name, " to " + destination);
  }

  // Prints a plan already decided; the servers are asked here only for the near-names hint and the
  // document counts. One member can stand on several lines: a recorded index that changed is
  // listed as changed, as a deletion and as a copy.
  void family(const Phase& phase, const std::string& name, const FamilyPlan& plan) {
    std::cout << phase.title << " ending with \"" << name << "\":\n";
    if (plan.source.names.empty()) {
      std::cout << "  no index on " << m_copy.source.shown_host << " ends with \"" << name << "\"\n";
      std::string hint = near_names_hint(m_copy.source, name);
      if (!hint.empty()) std::cout << "  " << hint << '\n';
    }
    for (const auto& change : plan.changed) std::cout << "  changed since recorded: " << change_line(change) << '\n';
    for (const auto& index : plan.to_delete)
      std::cout << "  delete at the destination, unknown migration state: " << index << '\n';
    for (const auto& index : plan.to_migrate) print_copy(index, "");
    for (const auto& index : skipped_as_recorded(plan.source.names, plan))
      std::cout << "  skip, already recorded: " << index << '\n';
    // Only deletions and skips are added here: print_copy has already added each copy, and adding
    // plan.to_migrate as well would count it twice.
    m_totals.indices_to_delete += static_cast<long long>(plan.to_delete.size());
    m_totals.indices_skipped += static_cast<long long>(plan.skipped);
  }

  void skipped_phase(const Phase& phase) { std::cout << phase.title << ": skipped (" << skip_option(phase) << ")\n"; }

  // Has its full numbers only after the last phase was printed, since printing is what gathers
  // them.
  void totals() const {
    std::cout << "Would copy " << counted(m_totals.indices_to_copy, "index", "indices") << " and "
              << counted(m_totals.documents_to_copy, "document", "documents") << ", delete "
              << counted(m_totals.indices_to_delete, "index", "indices") << " at the destination, skip "
              << counted(m_totals.indices_skipped, "index", "indices") << " already recorded." << std::endl;
  }

 private:
  // Shared by both shapes of phase. Both copy totals grow here, so a line printed through it is in
  // the totals exactly once.
  void print_copy(const std::string& name, const std::string& suffix) {
    long long documents = count(m_copy.source, name);
    std::cout << "  copy: " << name << " (" << counted(documents, "document", "documents") << ")" << suffix << '\n';
    ++m_totals.indices_to_copy;
    m_totals.documents_to_copy += documents;
  }

  // A reference: the CopyRun has to outlive the printer.
  const CopyRun& m_copy;
  PlanTotals m_totals;
};

// The run reads each phase's mapping file as the phase begins, after the
// phases before it have copied: a missing one would end it half done.
void check_mapping_files(const MigrationOptions& options) {
  // The loaded mapping is dropped, as the call is made for its failure alone. A skipped phase's
  // file is not asked for.
  for (const auto& option : options.phases)
    if (!option.skipped) load_index_mapping(options.destination_version, option.phase->mapping);
}

}  // namespace

void print_plan(const MigrationOptions& options, const CopyRun& copy) {
  check_mapping_files(options);
  // Before the lock file is opened: were it a FIFO, its opening would wait.
  ProgressFile::check_regular_files();
  // A run started now would be refused while another holds the directory or
  // the destination.
  RunLock::check_free();
  DestinationLease::check_free(copy.destination, this_run(), leased_destination_names(options.phases));
  Records records{ProgressFile::recorded(), SignatureFile::recorded()};
  // The run checks every family before its first change: so does its plan,
  // before it prints anything.
  std::vector<std::optional<FamilyPlan>> family_plans;
  for (const auto& option : options.phases) {
    // An entry is added for skipped and single-index phases too, and stays empty, so that
    // family_plans[k] belongs to options.phases[k]. Adding entries for families only would shift
    // the plans onto the wrong phases.
    std::optional<FamilyPlan>& plan = family_plans.emplace_back();
    if (option.phase->shape == PhaseShape::family && !option.skipped)
      plan = plan_family(copy.source, copy.destination, option.index_name, records,
                         {copy.catch_up, option.phase->transform});
  }

  std::cout << "Dry run: nothing is changed on either server nor in this directory.\n";
  PlanPrinter printer(copy);
  for (size_t k = 0; k < options.phases.size(); ++k) {
    const PhaseOption& option = options.phases[k];
    // The order of these tests matters: a skipped family has an empty plan as well, and would be
    // printed as a single index if it were not caught first.
    if (option.skipped) printer.skipped_phase(*option.phase);
    else if (family_plans[k]) printer.family(*option.phase, option.index_name, *family_plans[k]);
    else printer.single_index(option);
  }
  printer.totals();
}

}  // namespace migrate
