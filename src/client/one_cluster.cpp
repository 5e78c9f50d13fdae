#include "client/one_cluster.h"

#include <optional>

#include "json_util.h"
#include "run_failure.h"
#include "transport/retry_loop.h"

namespace {

std::string major_of(const std::string& version) { return version.substr(0, version.find('.')); }

std::string described(const NodeIdentity& node) {
  return "(cluster \"" + node.cluster_name + "\" " + node.cluster_key + ", Elasticsearch " + node.version + ")";
}

std::string text_of(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// What the node says it is; nothing when it cannot be reached at all.
std::optional<NodeIdentity> identify(ElasticClient& node) {
  HttpResult probe = node.http->request(HttpMethod::get, "/");
  if (!probe.transport_ok && unreachable(probe.code)) return std::nullopt;
  rapidjson::Document answer = info(node);
  std::string context = "info response of " + node.shown_host;
  const auto& version = json_member(json_member(answer, "version", context), "number", context);
  NodeIdentity identity{node.shown_host, version.IsString() ? version.GetString() : "", text_of(answer, "cluster_name"),
                        text_of(answer, "cluster_uuid")};
  if (identity.cluster_key.empty() || identity.cluster_key == "_na_")
    identity.cluster_key = "master " + elected_master(node);
  else identity.cluster_key = "uuid " + identity.cluster_key;
  return identity;
}

}  // namespace

void check_same_cluster(const std::vector<NodeIdentity>& nodes, const std::string& role) {
  if (nodes.empty()) return;
  const NodeIdentity& first = nodes.front();
  for (const auto& node : nodes) {
    if (node.cluster_key == first.cluster_key && major_of(node.version) == major_of(first.version)) continue;
    throw RunFailure("The " + role + " URL " + node.shown_url + " reaches another " +
                     (node.cluster_key == first.cluster_key ? "Elasticsearch generation" : "cluster") + " " +
                     described(node) + " than " + first.shown_url + " " + described(first) +
                     ": the URLs of a list must all name nodes of one cluster. Nothing was changed.");
  }
}

void check_one_cluster(const ElasticClient& es, const std::string& role) {
  check_one_cluster(es, role, [&es](size_t index) { return node_client(es, index); });
}

void check_one_cluster(const ElasticClient& es, const std::string& role, const NodeOpener& open) {
  if (es.nodes.size() < 2) return;
  std::vector<NodeIdentity> nodes;
  for (size_t i = 0; i < es.nodes.size(); ++i) {
    std::unique_ptr<ElasticClient> node = open(i);
    if (auto identity = identify(*node)) nodes.push_back(*identity);
  }
  check_same_cluster(nodes, role);
}
