/*
 * Turns the parsed command line into the typed options of migrate and verify, and holds the checks
 * that need no server. Both readers build their phase list through the same helper, so the two
 * commands resolve index names alike. Reading does not judge the values: migrate passes its
 * options to check_migration_options before it makes a client, and the index name check can also
 * be called alone.
 */
#include "migrate/migration_options.h"

#include "client/morvane_generation.h"
#include "migrate/argument_echo.h"
#include "migrate/migration_arguments.h"
#include "run_failure.h"

namespace {

// A phase without a renaming option keeps its index name. An empty new name counts as not given,
// so an unset shell variable in that option also leaves the name unchanged.
std::string destination_name(const Phase& phase, const ParsedArguments& args, const std::string& index_name) {
  if (phase.renamed_by == nullptr) return index_name;
  std::optional<std::string> new_name = args.optional_text(phase.renamed_by);
  return new_name && !new_name->empty() ? *new_name : index_name;
}

std::vector<PhaseOption> read_phase_options(const ParsedArguments& args) {
  std::vector<PhaseOption> read;
  for (const auto& phase : phases()) {
    // The reference is valid only until the next emplace_back, which may move the elements, so it
    // is filled within this pass. The phase pointer outlives the loop: the entries of phases()
    // must stay in place as long as the options are used.
    PhaseOption& option = read.emplace_back();
    option.phase = &phase;
    option.index_name = args.text(phase.name_argument);
    option.skipped = args.flag(phase.skip_flag);
    option.destination_name = destination_name(phase, args, option.index_name);
  }
  return read;
}

// Both values stay optional, so a count that was not given remains distinguishable from a number.
// Phases that take no overrides keep their empty ones, even when the options are on the command
// line.
void read_shard_overrides(const ParsedArguments& args, std::vector<PhaseOption>& phases) {
  ShardOverrides overrides{args.optional_whole("number_of_shards"), args.optional_whole("number_of_replicas")};
  for (auto& option : phases)
    if (option.phase->takes_shard_overrides) option.overrides = overrides;
}

}  // namespace

MigrationOptions read_migration_options(const ParsedArguments& args) {
  MigrationOptions options;
  options.source_host = args.text("source_host");
  options.destination_host = args.text("destination_host");
  options.source_version = args.whole("source_version");
  options.destination_version = args.whole("destination_version");
  options.batch_size = args.whole("batch_size");
  options.jobs = args.whole("jobs");
  options.dry_run = args.flag("dry_run");
  options.catch_up = args.flag("catch_up");
  options.phases = read_phase_options(args);
  // Must follow the phase list, since it fills in the entries already there; on an empty list it
  // would do nothing.
  read_shard_overrides(args, options.phases);
  options.report = args.optional_text("report");
  options.arguments = migrate::masked_arguments(args, with_connection_options(migrate_argument_rows()));
  return options;
}

// Leaves every phase's shard overrides empty, as verify has no such arguments.
VerifyOptions read_verify_options(const ParsedArguments& args) {
  VerifyOptions options;
  options.source_host = args.text("source_host");
  options.destination_host = args.text("destination_host");
  options.content = args.flag("content");
  options.phases = read_phase_options(args);
  options.report = args.optional_text("report");
  options.arguments = migrate::masked_arguments(args, with_connection_options(verify_argument_rows()));
  return options;
}

// Stops at the first failed check, so a run with several wrong values reports them one at a time,
// versions first.
void check_migration_options(const MigrationOptions& options) {
  if (options.source_version != k_source_morvane_version)
    throw RunFailure("Unsupported source version, source Morvane version must be 2");
  if (options.destination_version != k_destination_morvane_version)
    throw RunFailure("Unsupported destination version, destination Morvane version must be 3");
  if (options.jobs < 1) throw RunFailure("--jobs must be at least 1");
  check_index_names(options.phases);
}

// A skipped phase may have an empty name, because its name is not used to select indices.
void check_index_names(std::span<const PhaseOption> phases) {
  for (const auto& option : phases)
    if (!option.skipped && option.index_name.empty())
      throw RunFailure(std::string("The ") + option.phase->named + " is empty: it would match every index.");
}

// Also true for an empty list. When it is true, run_migration returns before it takes the run lock
// or the destination lease.
bool every_phase_skipped(std::span<const PhaseOption> phases) {
  for (const auto& option : phases)
    if (!option.skipped) return false;
  return true;
}
