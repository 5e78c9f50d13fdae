#pragma once

#include <rapidjson/document.h>

#include <mutex>
#include <string>

#include "client/elastic_client.h"

// A destination index is created with its replicas and recorded only once
// they are allocated, so that a recorded index is as safe as the destination
// keeps any index. (Loading without replicas and adding them after the copy
// measured no faster on a replicated destination, and it left the index
// under way with a single copy of each shard while it filled.)

// Says once per run, on standard error, that the destination has too few
// data nodes for the replicas asked: the indices are recorded all the same,
// with their replicas unassigned until nodes join.
class ReplicaNotice {
 public:
  void say(long long replicas, long long data_nodes);

 private:
  std::once_flag m_said;
};

// How long the record of an index waits for its replicas at most.
constexpr long k_replica_wait_seconds = 600;

// The number_of_replicas of `settings`, a number or its text (an
// Elasticsearch 2 source's settings hold text); 0 when absent. Fails with a
// RunFailure for anything else.
long long replicas_of(const rapidjson::Value& settings);

// Where a wait for an index's replicas stands, after one health answer.
enum class ReplicaWait { allocated, cannot_allocate, waiting, shard_lost };

// From a _cluster/health answer for the index: allocated when green,
// shard_lost when red (a primary is gone: a node left with the only copy
// of a shard), cannot_allocate when the cluster has fewer data nodes than
// replicas + 1.
ReplicaWait replica_wait(const rapidjson::Value& health, long long replicas, const std::string& context);

// Returns once the destination has allocated the index's `replicas` (the
// index is green; at once for none), or at once when it cannot (too few data
// nodes; the notice says so). Waits in requests that end within the handle's
// time-out, so Ctrl-C stops it; fails with a RunFailure when the index loses
// a shard (red) or its replicas are still unallocated after
// k_replica_wait_seconds, and as the client's operations do.
void await_replicas(ElasticClient& es, const std::string& index, long long replicas, ReplicaNotice& notice);
