/*
 * Asks a migration's source and destination what they are and how healthy they are, and throws a
 * RunFailure for a pair that must not be used. Each side's info response is reduced to a version,
 * a cluster uuid and a cluster name, which the same-cluster and generation checks then compare
 * without asking again. Health is a separate entry point that takes nothing over from the first. A
 * failed request is rethrown with the side's role in front. The refusals say that nothing was
 * changed, so both entry points belong before a migration's first write.
 */
#include "migrate/server_check.h"

#include <rapidjson/document.h>

#include <iostream>

#include "client/morvane_generation.h"
#include "client/one_cluster.h"
#include "json_util.h"
#include "run_failure.h"
#include "sorted_names.h"

namespace {

std::string text_member(const rapidjson::Value& object, const char* name, const std::string& context) {
  const auto& value = json_member(object, name, context);
  if (!value.IsString()) throw RunFailure(context + ": \"" + name + "\" is not a string");
  return value.GetString();
}

// Missing and non-string members both come back as "", which callers must read as not reported.
std::string optional_text(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// A failure names the side: both requests look alike but for the URL.
rapidjson::Document info_of(ElasticClient& es, const char* role) {
  try {
    return info(es);
  } catch (const RunFailure& failure) {
    // The exit status is carried over because main returns it as the status of the process.
    throw RunFailure(std::string("Checking the ") + role + ": " + failure.what(), failure.exit_status);
  }
}

// Only the version is required, since the generation check rests on it; an answer without a uuid
// or a name is still accepted.
ServerIdentity identify(ElasticClient& es, const char* role) {
  rapidjson::Document answer = info_of(es, role);
  std::string context = "info response of " + es.shown_host;
  return {text_member(json_member(answer, "version", context), "number", context),
          optional_text(answer, "cluster_uuid"), optional_text(answer, "cluster_name")};
}

// An unreported uuid is empty, and two of those must not count as a match; b needs no test of its
// own because equality with a covers it.
bool same_cluster(const ServerIdentity& a, const ServerIdentity& b) {
  // A cluster that has not yet elected a master reports "_na_".
  return !a.cluster_uuid.empty() && a.cluster_uuid != "_na_" && a.cluster_uuid == b.cluster_uuid;
}

bool runs_major(const ServerIdentity& server, int major) {
  // The dot keeps a longer major apart: "2." matches 2.4.6 but not 20.1.0.
  std::string prefix = std::to_string(major) + ".";
  return server.version.compare(0, prefix.size(), prefix) == 0;
}

void check_generation(const ElasticClient& es, const ServerIdentity& server, const char* role, const char* verb,
                      int morvane_version) {
  int major = generation(morvane_version).elasticsearch_major;
  if (runs_major(server, major)) return;
  throw RunFailure(std::string("The ") + role + " " + es.shown_host + " runs Elasticsearch " + server.version +
                   ", but a migration " + verb + " a Morvane version " + std::to_string(morvane_version) +
                   " instance, which runs Elasticsearch " + std::to_string(major) +
                   ".x. Nothing was changed. Are the source and destination URLs swapped?");
}

constexpr size_t k_named_red_indices = 10;
// How long a red cluster may take to turn yellow before it is refused: an
// index created a moment ago is red until its primaries are assigned.
constexpr long k_health_wait_ms = 10000;

// Refuses a side whose cluster is red: a scroll would silently miss the
// documents of a shard that is not assigned, and a write to one fails. A
// yellow cluster (replicas not assigned) holds every document: one line on
// standard error says so.
void check_health(ElasticClient& es, const char* role) {
  rapidjson::Document health;
  try {
    health = cluster_health(es, k_health_wait_ms);
  } catch (const RunFailure& failure) {
    throw RunFailure(std::string("Checking the ") + role + ": " + failure.what(), failure.exit_status);
  }
  std::string status = optional_text(health, "status");
  if (status == "yellow")
    std::cerr << "Note: the " << role << " " << es.shown_host
              << " has cluster health yellow (some replica shards are not assigned); the run goes on" << std::endl;
  if (status != "red") return;
  std::string red;
  size_t count = 0;
  if (health.HasMember("indices") && health["indices"].IsObject())
    for (const auto& name : sorted_names(health["indices"])) {
      if (optional_text(health["indices"][name.c_str()], "status") != "red") continue;
      // Each red index is counted but only the first ten are named: with 13 of them the list ends
      // in " and 3 more".
      if (count++ < k_named_red_indices) red += (red.empty() ? "" : ", ") + name;
    }
  if (count > k_named_red_indices) red += " and " + std::to_string(count - k_named_red_indices) + " more";
  // The count is 0 when the answer lists no red index, and the message then falls back to "some
  // indices".
  throw RunFailure(std::string("The ") + role + " " + es.shown_host + " has cluster health red: primary shards of " +
                   (count ? "the indices " + red : "some indices") +
                   " are not assigned, so their documents cannot be read or written. Nothing was changed. Bring the "
                   "cluster back to yellow or green (GET _cluster/allocation/explain says why a shard is not "
                   "assigned) and run the same command again.");
}

}  // namespace

CheckedServers check_migration_servers(ElasticClient& source, ElasticClient& destination) {
  ServerIdentity from = identify(source, "source");
  ServerIdentity to = identify(destination, "destination");
  // Tested before the versions: one 2.4.6 server given for both sides would otherwise be reported
  // as a destination of the wrong generation.
  if (same_cluster(from, to))
    throw RunFailure("The source " + source.shown_host + " and the destination " + destination.shown_host +
                     " are the same server (cluster \"" + from.cluster_name + "\", uuid " + from.cluster_uuid +
                     ", Elasticsearch " + from.version + "). Nothing was changed.");
  check_generation(source, from, "source", "reads from", k_source_morvane_version);
  check_generation(destination, to, "destination", "writes to", k_destination_morvane_version);
  check_one_cluster(source, "source");
  check_one_cluster(destination, "destination");
  return {from, to};
}

void check_cluster_health(ElasticClient& source, ElasticClient& destination) {
  // A red source throws here, so the destination's health is then not asked.
  check_health(source, "source");
  check_health(destination, "destination");
}
