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
void migrate_single_index(const ParsedArguments& args, const CopyRun& copy, const Phase& phase) {
  const std::string& source_name = index_name(phase, args);
  const std::string destination = destination_name(phase, args);

  check_source_tag_index(copy.source, source_name);
  if (index_exists(copy.destination, destination)) {
    // Standard error, so that the question on standard output stays as it is.
    std::cerr << "The tag index " << destination << " is already at the destination: answer n and run again with "
              << skip_option(phase) << " to keep that copy" << std::endl;
    prompt_for_unknown_status(copy.destination, {destination});
  }

  rapidjson::Document mapping = load_index_mapping(args.whole("destination_version"), phase.mapping);
  rapidjson::Document settings = destination_settings(copy.source, source_name, shard_overrides(phase, args));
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

void migrate_family(const ParsedArguments& args, const CopyRun& copy, const Phase& phase) {
  rapidjson::Document mapping = load_index_mapping(args.whole("destination_version"), phase.mapping);
  migrate_time_series_indices(copy, {mapping, index_name(phase, args), phase.transform, shard_overrides(phase, args)});
}

void run_phase(const ParsedArguments& args, const CopyRun& copy, const Phase& phase) {
  switch (phase.shape) {
    case PhaseShape::single_index: return migrate_single_index(args, copy, phase);
    case PhaseShape::family: return migrate_family(args, copy, phase);
  }
}

// A client handle per further copy thread, from the same options, checking
// its nodes against the cluster the side's first handle found.
ClientFactory client_factory(const ParsedArguments& args, const std::string& side,
                             const std::shared_ptr<ClusterAnchor>& anchor) {
  return [&args, side, anchor] {
    ClientSettings settings = client_settings(args, side + "_");
    settings.anchor = anchor;
    return make_elastic_client(generation(args.whole(side + "_version")).morvane_version, args.text(side + "_host"),
                               settings);
  };
}

// The same for the destination, each handle behind the run's fence: it
// refuses every change once the run no longer holds the destination. The
// fence is set once the lease is taken, before any handle is made.
ClientFactory destination_factory(const ParsedArguments& args, const std::function<void()>& fence,
                                  const std::shared_ptr<ClusterAnchor>& anchor) {
  return [make = client_factory(args, "destination", anchor), &fence] {
    std::unique_ptr<ElasticClient> client = make();
    client->fence = fence;
    return client;
  };
}

// A request of the lease's heartbeat gives up in time for the next beat to
// try again well within the lease.
constexpr double k_lease_request_timeout_seconds = 10;

// The handle the lease keeps for its heartbeat.
std::unique_ptr<ElasticClient> lease_client(const ParsedArguments& args) {
  ClientSettings settings = client_settings(args, "destination_");
  settings.request_timeout =
      std::min(settings.request_timeout.value_or(k_lease_request_timeout_seconds), k_lease_request_timeout_seconds);
  return make_elastic_client(k_destination_morvane_version, args.text("destination_host"), settings);
}

// The phases of a migration; true when the caller ends it with its summary
// (a dry run prints its plan instead).
bool run_migration(const ParsedArguments& args, RunTally& tally, RunReport& report) {
  std::cout << echo_line(args, with_connection_options(migrate_argument_rows())) << std::endl;
  MigrationOptions options = read_migration_options(args);
  check_migration_options(options);

  auto es_source = construct_elastic_client(options.source_host, options.source_version, args, "source_");
  auto es_destination =
      construct_elastic_client(options.destination_host, options.destination_version, args, "destination_");
  std::function<void()> fence;
  CopyRun copy{*es_source,
               *es_destination,
               client_factory(args, "source", es_source->anchor),
               destination_factory(args, fence, es_destination->anchor),
               generation(es_source->version).scan,
               generation(es_destination->version).bulk,
               options.batch_size,
               static_cast<int>(std::clamp(options.jobs, 1LL, 64LL)),
               tally,
               options.catch_up};
  report.servers(check_migration_servers(copy.source, copy.destination));
  check_cluster_health(copy.source, copy.destination);
  if (options.dry_run) {
    print_plan(args, copy);
    return false;
  }
  if (every_phase_skipped(options.phases)) return true;

  RunLock lock;
  // Before any question or change: another run may be writing to the same
  // destination from another directory or machine.
  DestinationLease lease(lease_client(args), this_run(), leased_destination_names(args));
  fence = [&lease] { lease.check(); };
  es_destination->fence = fence;
  for (const auto& phase : phases())
    if (phase.shape == PhaseShape::family && !skipped(phase, args))
      check_time_series_family(copy.source, copy.destination, index_name(phase, args));

  for (const auto& phase : phases())
    if (!skipped(phase, args)) run_phase(args, copy, phase);
  return true;
}

}  // namespace

void migrate(const ParsedArguments& args) {
  interruption::wind_down_on_interrupt();
  auto started = std::chrono::steady_clock::now();
  RunTally tally;
  RunReport report(args, "migrate", with_connection_options(migrate_argument_rows()));
  report.tally(tally);
  report.run([&] {
    bool summarize = false;
    try {
      summarize = run_migration(args, tally, report);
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
