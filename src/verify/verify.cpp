#include "verify/verify.h"

#include <iostream>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/elastic_client_factory.h"
#include "client/morvane_generation.h"
#include "interruption.h"
#include "migrate/family_plan.h"
#include "migrate/index_family.h"
#include "migrate/migration_arguments.h"
#include "migrate/migration_options.h"
#include "migrate/phase.h"
#include "migrate/records/progress_file.h"
#include "migrate/records/signature_file.h"
#include "migrate/server_check.h"
#include "run_failure.h"
#include "verify/index_comparison.h"
#include "verify/run_report.h"

namespace migrate {

namespace {

// An index at the source and the index a migration makes of it.
struct IndexPair {
  std::string source;
  std::string destination;
};

IndexComparison comparison(const IndexPair& names, DocumentTransform transform) {
  IndexComparison index;
  index.source_name = names.source;
  index.destination_name = names.destination;
  index.transform = transform;
  return index;
}

// The indices a migration with these arguments makes, in the order it makes
// them (the tag index, then each family sorted), and the names of the
// families that match no source index.
struct VerifiedIndices {
  std::vector<IndexComparison> indices;
  std::vector<std::string> empty_families;
};

VerifiedIndices migrated_indices(std::span<const PhaseOption> phases, ElasticClient& source) {
  VerifiedIndices found;
  for (const auto& option : phases) {
    if (option.skipped) continue;
    const Phase& phase = *option.phase;
    const std::string& name = option.index_name;
    switch (phase.shape) {
      case PhaseShape::single_index:
        check_source_tag_index(source, name);
        found.indices.push_back(comparison({name, option.destination_name}, phase.transform));
        break;
      case PhaseShape::family: {
        std::vector<std::string> members = list_source_family(source, name).names;
        if (members.empty()) found.empty_families.push_back(name);
        for (const auto& gone : recorded_gone_from_source(ProgressFile::recorded(), members, name))
          std::cerr << gone_from_source_line(gone, source.shown_host, "not verified") << std::endl;
        for (const auto& member : members) found.indices.push_back(comparison({member, member}, phase.transform));
        break;
      }
    }
  }
  return found;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "\"" : " or \"") + name + "\"";
  return text;
}

// A verify that compared nothing proves nothing: most often a family's name
// was mistyped. A family alone that matches nothing is told, as migrate
// tells it.
void check_something_found(const VerifiedIndices& found, ElasticClient& source) {
  if (found.indices.empty() && found.empty_families.empty())
    throw RunFailure("Nothing to verify: --skip_tags, --skip_annotations and --skip_data skip every index");
  std::string hints;
  for (const auto& family : found.empty_families) {
    std::string hint = near_names_hint(source, family);
    if (!hint.empty()) hints += "\n" + hint;
  }
  if (found.indices.empty())
    throw RunFailure("Nothing to verify: no index on " + source.shown_host + " ends with " +
                     quoted_names(found.empty_families) + hints);
  for (const auto& family : found.empty_families)
    std::cerr << "No index on " << source.shown_host << " ends with \"" << family
              << "\": nothing to verify for this family" << std::endl;
  if (!hints.empty()) std::cerr << hints.substr(1) << std::endl;
}

void compare_contents(const ComparedServers& servers, std::vector<IndexComparison>& indices) {
  long long total = 0;
  for (const auto& index : indices)
    if (index.state == IndexState::ok) total += index.source_count;
  size_t compared = 0;
  for (const auto& index : indices) compared += index.state == IndexState::ok;
  ProgressDisplay display(total, progress_of("verify"));
  size_t number = 0;
  for (auto& index : indices) {
    if (index.state != IndexState::ok) continue;
    display.set_part(index.source_name, index_place(++number, compared));
    compare_content(servers, index, display);
    display.log_now();
  }
  display.set_part("verify", "");
  display.close();
}

// The signatures recorded beside the progress file of the working
// directory, when it is the migration's: an index whose source kept its
// signature since its copy began is unchanged, not merely of equal count.
void compare_signatures(ElasticClient& source, std::vector<IndexComparison>& indices) {
  std::map<std::string, std::string> recorded = SignatureFile::recorded();
  for (auto& index : indices) {
    auto kept = recorded.find(index.source_name);
    if (index.state == IndexState::ok && kept != recorded.end()) compare_signature(source, index, kept->second);
  }
}

// What an operator does next once verify has found a difference.
constexpr const char* k_repair_advice =
    "To repair: from the directory the migration ran in, run its migrate command again with --catch_up (it copies "
    "again every recorded index whose counts or source changed since its copy), then verify again. An index that "
    "differs only in content while its source is unchanged was changed at the destination: delete it there and "
    "remove its line from migration_progress.txt before the catch-up.";

void report(const std::vector<IndexComparison>& indices) {
  for (const auto& index : indices) std::cout << report_line(index) << std::endl;
  VerifyVerdict verdict = verify_verdict(indices);
  std::cout << verdict.summary << std::endl;
  if (!verdict.failure.empty()) throw RunFailure(verdict.failure + "\n" + k_repair_advice);
}

}  // namespace

namespace {

// Everything verify does after its report's file is checked; `indices`
// outlives it, so that the report shows them however it ended.
void run_verify(const VerifyOptions& options, const ParsedArguments& args, RunReport& run_report,
                std::vector<IndexComparison>& indices) {
  auto source = construct_elastic_client(options.source_host, k_source_morvane_version, args, "source_");
  auto destination =
      construct_elastic_client(options.destination_host, k_destination_morvane_version, args, "destination_");
  check_index_names(options.phases);
  run_report.servers(check_migration_servers(*source, *destination));
  ComparedServers servers{*source, *destination, generation(source->version).scan,
                          generation(destination->version).scan};
  VerifiedIndices found = migrated_indices(options.phases, *source);
  check_something_found(found, *source);
  indices = std::move(found.indices);
  for (auto& index : indices) compare_counts(servers, index);
  if (options.content) compare_contents(servers, indices);
  else compare_signatures(*source, indices);
  report(indices);
}

}  // namespace

void verify(const ParsedArguments& args) {
  interruption::wind_down_on_interrupt();  // so that Ctrl-C clears the scroll under way
  const VerifyOptions options = read_verify_options(args);
  RunReport run_report({"verify", options.report, options.arguments, options.source_host, options.destination_host});
  std::vector<IndexComparison> indices;
  run_report.compared(indices);
  run_report.run([&] { run_verify(options, args, run_report, indices); });
}

}  // namespace migrate
