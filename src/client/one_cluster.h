#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/elastic_client.h"
#include "transport/node_pool.h"

// What a node says it is, for telling clusters apart.
struct NodeIdentity {
  std::string shown_url;  // the node's URL, its password masked
  std::string version;    // "version"."number" of GET /
  std::string cluster_name;
  // "cluster_uuid" of GET /, or, from a server that gives none
  // (Elasticsearch 2.1), the id of its elected master.
  std::string cluster_key;
};

// The cluster the nodes of one side belong to: the first node admitted
// anchors it, and every handle of the side (one per thread) checks its nodes
// against it. Shared between threads.
class ClusterAnchor {
 public:
  // Whether the node is of the anchored cluster and Elasticsearch major
  // version; a node that is not is named once on standard error.
  bool admit(const NodeIdentity& node);

 private:
  std::mutex m_mutex;
  std::optional<NodeIdentity> m_first;
  std::set<std::string> m_told;
};

// The check a node pool runs on each node's first answer: what the node says
// it is (GET /), admitted by `anchor`.
NodePool::NodeCheck node_check(const std::shared_ptr<ClusterAnchor>& anchor);

// Throws a RunFailure naming the first node that is not of the first node's
// cluster or Elasticsearch major version, and the first node.
void check_same_cluster(const std::vector<NodeIdentity>& nodes, const std::string& role);

// Asks every node of the handle's list what it is and refuses a list that
// mixes clusters or generations (check_same_cluster), then anchors the
// handle's cluster on them; a node that cannot be reached is left out (the
// handle sets it aside, and checks it once it answers) and named on standard
// error, so that a mistyped port is seen. Nothing is asked for a single URL.
// `role` names the side in messages ("source", "server", ...).
void check_one_cluster(const ElasticClient& es, const std::string& role);

// Opens a handle on the node at an index of a handle's list.
using NodeOpener = std::function<std::unique_ptr<ElasticClient>(size_t index)>;

// The same, with each node's handle opened by `open` (a run opens
// node_client's).
void check_one_cluster(const ElasticClient& es, const std::string& role, const NodeOpener& open);
