#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/elastic_client.h"

// What a node says it is, for telling clusters apart.
struct NodeIdentity {
  std::string shown_url;  // the node's URL, its password masked
  std::string version;    // "version"."number" of GET /
  std::string cluster_name;
  // "cluster_uuid" of GET /, or, from a server that gives none
  // (Elasticsearch 2.1), the id of its elected master.
  std::string cluster_key;
};

// Throws a RunFailure naming the first node that is not of the first node's
// cluster or Elasticsearch major version, and the first node.
void check_same_cluster(const std::vector<NodeIdentity>& nodes, const std::string& role);

// Asks every node of the handle's list what it is and refuses a list that
// mixes clusters or generations (check_same_cluster); a node that cannot be
// reached is left out (the handle sets it aside). Nothing is asked for a
// single URL. `role` names the side in messages ("source", "server", ...).
void check_one_cluster(const ElasticClient& es, const std::string& role);

// Opens a handle on the node at an index of a handle's list.
using NodeOpener = std::function<std::unique_ptr<ElasticClient>(size_t index)>;

// The same, with each node's handle opened by `open` (a run opens
// node_client's).
void check_one_cluster(const ElasticClient& es, const std::string& role, const NodeOpener& open);
