#include "migrate/migrate.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "client/elastic_client_factory.h"
#include "client/morvane_generation.h"
#include "client/url.h"
#include "interruption.h"
#include "json_util.h"
#include "migrate/argument_echo.h"
#include "migrate/copy/index_copy.h"
#include "migrate/copy/recopy.h"
#include "migrate/destination_lease.h"
#include "migrate/dry_run.h"
#include "migrate/mapping_resources.h"
#include "migrate/migration_arguments.h"
#include "migrate/migration_options.h"
#include "migrate/phase.h"
#include "migrate/run_lock.h"
#include "migrate/server_check.h"
#include "migrate/time_series_migration.h"
#include "run_failure.h"
#include "verify/run_report.h"

namespace migrate {

namespace {

// The tag definition index: one index, copied alone under its name at the
// destination.
void migrate_single_index(const MigrationOptions& options, const CopyRun& copy, const PhaseOption& option) {
  const Phase& phase = *option.phase;
  const std::string& source_name = option.index_name;
  const std::string& destination = option.destination_name;

  check_source_tag_index(copy.source, source_name);
  if (index_exists(copy.destination, destination)) {
    // Standard error, so that the question on standard output stays as it is.
    std::cerr << "The tag index " << destination << " is already at the destination: answer n and run again with "
              << skip_option(phase) << " to keep that copy" << std::endl;
    prompt_for_unknown_status(copy.destination, {destination});
  }

  rapidjson::Document mapping = load_index_mapping(options.destination_version, phase.mapping);
  rapidjson::Document settings = destination_settings(copy.source, source_name, option.overrides);
  rapidjson::Value no_aliases(rapidjson::kObjectType);
  StopSignal stop;
  OwnCopyDisplay display;
  CopyWorker worker{copy.source, copy.destination, stop, display};
  copy.tally.started(RenamedCopy{source_name, destination});
  CopyOrder order{source_name, destination, phase.transform, [&] {
                    return create_destination_index(worker.destination, {destination, mapping, no_aliases, settings});
                  }};
  CopyAttempts attempts{[&](const CopyOrder& again) { return write_copy(copy, worker, again); },
                        [&] { return order.create; },
                        [&](const WrittenCopy& failed) { discard_copy(worker.destination, failed); }};
  WrittenCopy written = write_with_recopies(attempts, order, stop);
  long long documents = finish_copy(worker.destination, display, written, *copy.replica_notice);
  copy.tally.copied(source_name, documents, written.source_signature);
}

void migrate_family(const MigrationOptions& options, const CopyRun& copy, const PhaseOption& option) {
  rapidjson::Document mapping = load_index_mapping(options.destination_version, option.phase->mapping);
  migrate_time_series_indices(copy, {mapping, option.index_name, option.phase->transform, option.overrides});
}

void run_phase(const MigrationOptions& options, const CopyRun& copy, const PhaseOption& option) {
  switch (option.phase->shape) {
    case PhaseShape::single_index: return migrate_single_index(options, copy, option);
    case PhaseShape::family: return migrate_family(options, copy, option);
  }
}

// What one side's handles are made from: its URL, its Morvane version and
// the settings its connection options give.
struct ServerSide {
  std::string host;
  long long version;
  ClientSettings settings;
};

// A client handle per further copy thread, from the same options, checking
// its nodes against the cluster the side's first handle found.
ClientFactory client_factory(ServerSide side, const std::shared_ptr<ClusterAnchor>& anchor) {
  side.settings.anchor = anchor;
  return [side = std::move(side)] {
    return make_elastic_client(generation(side.version).morvane_version, side.host, side.settings);
  };
}

// The same for the destination, each handle behind the run's fence: it
// refuses every change once the run no longer holds the destination. The
// fence is set once the lease is taken, before any handle is made.
ClientFactory destination_factory(ServerSide side, const std::function<void()>& fence,
                                  const std::shared_ptr<ClusterAnchor>& anchor) {
  return [make = client_factory(std::move(side), anchor), &fence] {
    std::unique_ptr<ElasticClient> client = make();
    client->fence = fence;
    return client;
  };
}

// A request of the lease's heartbeat gives up in time for the next beat to
// try again well within the lease.
constexpr double k_lease_request_timeout_seconds = 10;

// The handle the lease keeps for its heartbeat.
std::unique_ptr<ElasticClient> lease_client(const ServerSide& destination) {
  ClientSettings settings = destination.settings;
  settings.request_timeout =
      std::min(settings.request_timeout.value_or(k_lease_request_timeout_seconds), k_lease_request_timeout_seconds);
  return make_elastic_client(k_destination_morvane_version, destination.host, settings);
}

// The phases of a migration; true when the caller ends it with its summary
// (a dry run prints its plan instead).
bool run_migration(const MigrationOptions& options, const ParsedArguments& args, RunTally& tally, RunReport& report) {
  std::cout << echo_line(options.arguments) << std::endl;
  check_migration_options(options);

  auto es_source = construct_elastic_client(options.source_host, options.source_version, args, "source_");
  auto es_destination =
      construct_elastic_client(options.destination_host, options.destination_version, args, "destination_");
  // Read again for the further handles: both were accepted just above.
  ServerSide source{options.source_host, options.source_version, client_settings(args, "source_")};
  ServerSide destination{options.destination_host, options.destination_version, client_settings(args, "destination_")};
  std::function<void()> fence;
  CopyRun copy{*es_source,
               *es_destination,
               client_factory(source, es_source->anchor),
               destination_factory(destination, fence, es_destination->anchor),
               generation(es_source->version).scan,
               generation(es_destination->version).bulk,
               options.batch_size,
               static_cast<int>(std::clamp(options.jobs, 1LL, 64LL)),
               tally,
               options.catch_up};
  report.servers(check_migration_servers(copy.source, copy.destination));
  check_cluster_health(copy.source, copy.destination);
  if (options.dry_run) {
    print_plan(options, copy);
    return false;
  }
  if (every_phase_skipped(options.phases)) return true;

  RunLock lock;
  // Before any question or change: another run may be writing to the same
  // destination from another directory or machine.
  DestinationLease lease(lease_client(destination), this_run(), leased_destination_names(options.phases));
  fence = [&lease] { lease.check(); };
  es_destination->fence = fence;
  try {
    for (const auto& option : options.phases)
      if (option.phase->shape == PhaseShape::family && !option.skipped)
        check_time_series_family(copy.source, copy.destination, option.index_name);

    for (const auto& option : options.phases)
      if (!option.skipped) run_phase(options, copy, option);
  } catch (const RunFailure& failure) {
    // A run stopped (Ctrl-Z) or whose machine slept fails on whatever request
    // was under way, timed out by the pause.
    throw lease.explained(failure);
  }
  return true;
}

}  // namespace

void migrate(const ParsedArguments& args) {
  interruption::wind_down_on_interrupt();
  auto started = std::chrono::steady_clock::now();
  RunTally tally;
  const MigrationOptions options = read_migration_options(args);
  RunReport report({"migrate", options.report, options.arguments, options.source_host, options.destination_host});
  report.tally(tally);
  report.run([&] {
    bool summarize = false;
    try {
      summarize = run_migration(options, args, tally, report);
    } catch (const std::exception&) {
      // Whatever failed after Ctrl-C failed because of it.
      if (interruption::requested()) throw RunFailure(tally.interrupted(), 130);
      throw;
    }
    if (interruption::requested()) throw RunFailure(tally.interrupted(), 130);
    if (summarize) std::cout << tally.summary(std::chrono::steady_clock::now() - started) << std::endl;
  });
}

}  // namespace migrate
