#include "migrate/server_check.h"

#include <rapidjson/document.h>

#include "json_util.h"
#include "morvane_generation.h"
#include "run_failure.h"

namespace {

std::string text_member(const rapidjson::Value& object, const char* name, const std::string& context) {
  const auto& value = json_member(object, name, context);
  if (!value.IsString()) throw RunFailure(context + ": \"" + name + "\" is not a string");
  return value.GetString();
}

std::string optional_text(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// A failure names the side: both requests look alike but for the URL.
rapidjson::Document info_of(ElasticClient& es, const char* role) {
  try {
    return info(es);
  } catch (const RunFailure& failure) {
    throw RunFailure(std::string("Checking the ") + role + ": " + failure.what(), failure.exit_status);
  }
}

ServerIdentity identify(ElasticClient& es, const char* role) {
  rapidjson::Document answer = info_of(es, role);
  std::string context = "info response of " + es.shown_host;
  return {text_member(json_member(answer, "version", context), "number", context),
          optional_text(answer, "cluster_uuid"), optional_text(answer, "cluster_name")};
}

bool same_cluster(const ServerIdentity& a, const ServerIdentity& b) {
  // A cluster that has not yet elected a master reports "_na_".
  return !a.cluster_uuid.empty() && a.cluster_uuid != "_na_" && a.cluster_uuid == b.cluster_uuid;
}

bool runs_major(const ServerIdentity& server, int major) {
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

}  // namespace

CheckedServers check_migration_servers(ElasticClient& source, ElasticClient& destination) {
  ServerIdentity from = identify(source, "source");
  ServerIdentity to = identify(destination, "destination");
  if (same_cluster(from, to))
    throw RunFailure("The source " + source.shown_host + " and the destination " + destination.shown_host +
                     " are the same server (cluster \"" + from.cluster_name + "\", uuid " + from.cluster_uuid +
                     ", Elasticsearch " + from.version + "). Nothing was changed.");
  check_generation(source, from, "source", "reads from", k_source_morvane_version);
  check_generation(destination, to, "destination", "writes to", k_destination_morvane_version);
  return {from, to};
}
