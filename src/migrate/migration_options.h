#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "migrate/copy/shard_overrides.h"
#include "migrate/phase.h"
#include "parsed_arguments.h"

// The options of migrate and verify typed once, where each command starts,
// so that every name is read in one place (and the command table's unit test
// reads them all), and the checks of what was given are pure functions.
// Below the handler only the connection options are read from the record,
// by the client's own reader under each side's prefix.

// One phase as the command line gives it.
struct PhaseOption {
  const Phase* phase;
  std::string index_name;  // a family's suffix, or the tag index's name
  bool skipped = false;
  // A single index's name at the destination: the phase's renaming option
  // when given and not empty, else index_name. A family's: index_name.
  std::string destination_name;
  ShardOverrides overrides;  // none for a phase that takes none
};

struct MigrationOptions {
  std::string source_host;
  std::string destination_host;
  long long source_version = 0;
  long long destination_version = 0;
  long long batch_size = 0;
  long long jobs = 0;
  bool dry_run = false;
  bool catch_up = false;
  std::vector<PhaseOption> phases;    // in the order of phases()
  std::optional<std::string> report;  // --report FILE
  std::string arguments;              // every argument, masked, as the run echoes it
};

struct VerifyOptions {
  std::string source_host;
  std::string destination_host;
  bool content = false;
  std::vector<PhaseOption> phases;    // in the order of phases()
  std::optional<std::string> report;  // --report FILE
  std::string arguments;              // every argument, masked, for the report
};

// Read the parsed record; a name it does not hold is a RunFailure (a
// programming error).
MigrationOptions read_migration_options(const ParsedArguments& args);
VerifyOptions read_verify_options(const ParsedArguments& args);

// Refuses what a migration cannot run with, before anything is sent: a
// Morvane version other than 2 at the source or 3 at the destination, fewer
// than one job, an empty index name for a phase that is not skipped.
void check_migration_options(const MigrationOptions& options);

// Refuses an empty index name for a phase that is not skipped: an unset shell
// variable would make a family of every index on both servers.
void check_index_names(std::span<const PhaseOption> phases);

// True when every phase is skipped.
bool every_phase_skipped(std::span<const PhaseOption> phases);
