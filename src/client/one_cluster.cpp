#include "client/one_cluster.h"

#include <rapidjson/pointer.h>

#include <iostream>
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

// What the node says it is; nothing when it cannot be reached at all (`probe`
// then says why).
std::optional<NodeIdentity> identify(ElasticClient& node, HttpResult& probe) {
  probe = node.http->request(HttpMethod::get, "/");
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
    HttpResult probe;
    if (auto identity = identify(*node, probe)) nodes.push_back(*identity);
    else
      std::cerr << "The " << role << " node " << node->shown_host << " cannot be reached (" << probe.transport_error
                << "): it is left out until it answers, and checked then" << std::endl;
  }
  check_same_cluster(nodes, role);
  if (es.anchor)
    for (const auto& node : nodes) es.anchor->admit(node);
}

bool ClusterAnchor::admit(const NodeIdentity& node) {
  std::lock_guard lock(m_mutex);
  if (!m_first) m_first = node;
  if (node.cluster_key == m_first->cluster_key && major_of(node.version) == major_of(m_first->version)) return true;
  if (m_told.insert(node.shown_url).second)
    std::cerr << "The node " << node.shown_url << " answers for another cluster " << described(node) << " than "
              << m_first->shown_url << " " << described(*m_first)
              << ": it is left out for the rest of this run, and no request but this check went to it" << std::endl;
  return false;
}

namespace {

// What a node's answer to GET / says it is, read over its own transport
// before anything else is sent to it.
NodePool::NodeVerdict check_node(HttpTransport& transport, const std::string& shown, ClusterAnchor& anchor) {
  NodePool::NodeVerdict verdict;
  HttpResult answer = transport.attempt(HttpRequest{HttpMethod::get, "/", {}, "application/json", Replay::safe, false});
  // A refusal (an authentication's, say) is the answer the request would
  // get too: the node stays unchecked until it tells what it is.
  if (!answer.transport_ok || answer.status >= 300) {
    verdict.failure = answer;
    return verdict;
  }
  verdict.answered = true;
  rapidjson::Document parsed;
  parsed.Parse(answer.body.data(), answer.body.size());
  const rapidjson::Value* version = parsed.IsObject() ? rapidjson::Pointer("/version/number").Get(parsed) : nullptr;
  NodeIdentity identity{shown, version && version->IsString() ? version->GetString() : "",
                        parsed.IsObject() ? text_of(parsed, "cluster_name") : "",
                        parsed.IsObject() ? text_of(parsed, "cluster_uuid") : ""};
  if (identity.cluster_key.empty() || identity.cluster_key == "_na_") {
    HttpResult state = transport.attempt(
        HttpRequest{HttpMethod::get, "/_cluster/state/master_node", {}, "application/json", Replay::safe, false});
    rapidjson::Document master;
    master.Parse(state.body.data(), state.body.size());
    identity.cluster_key = "master " + (master.IsObject() ? text_of(master, "master_node") : std::string());
  } else {
    identity.cluster_key = "uuid " + identity.cluster_key;
  }
  verdict.admitted = anchor.admit(identity);
  return verdict;
}

}  // namespace

NodePool::NodeCheck node_check(const std::shared_ptr<ClusterAnchor>& anchor) {
  return [anchor](HttpTransport& transport, const std::string& shown) { return check_node(transport, shown, *anchor); };
}
