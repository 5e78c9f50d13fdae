#include "migrate/migration_options.h"

#include "client/morvane_generation.h"
#include "run_failure.h"

namespace {

std::vector<PhaseOption> read_phase_options(const ParsedArguments& args) {
  std::vector<PhaseOption> read;
  for (const auto& phase : phases()) read.push_back({&phase, index_name(phase, args), skipped(phase, args)});
  return read;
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
  return options;
}

VerifyOptions read_verify_options(const ParsedArguments& args) {
  return {args.text("source_host"), args.text("destination_host"), args.flag("content"), read_phase_options(args)};
}

void check_migration_options(const MigrationOptions& options) {
  if (options.source_version != k_source_morvane_version)
    throw RunFailure("Unsupported source version, source Morvane version must be 2");
  if (options.destination_version != k_destination_morvane_version)
    throw RunFailure("Unsupported destination version, destination Morvane version must be 3");
  if (options.jobs < 1) throw RunFailure("--jobs must be at least 1");
  check_index_names(options.phases);
}

void check_index_names(std::span<const PhaseOption> phases) {
  for (const auto& option : phases)
    if (!option.skipped && option.index_name.empty())
      throw RunFailure(std::string("The ") + option.phase->named + " is empty: it would match every index.");
}

bool every_phase_skipped(std::span<const PhaseOption> phases) {
  for (const auto& option : phases)
    if (!option.skipped) return false;
  return true;
}
