#pragma once

#include <rapidjson/document.h>

#include <mutex>
#include <string>

#include "elastic_client.h"

// A destination index is loaded without replicas: with them, the destination
// indexes every document once more on another node while the copy runs.
// It gets its replicas once its copy is verified, before it is recorded, so
// that a recorded index always has its final settings; an index left
// unrecorded with none is deleted and copied again by the next run.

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

// The settings to create an index with for its copy: `settings` (as it
// would be created for good) with number_of_replicas 0.
rapidjson::Document load_settings(const rapidjson::Value& settings);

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

// Gives the index its final replica count `replicas` (nothing to do for 0) and returns once the destination
// has allocated the replicas (the index is green), or at once when it cannot
// (too few data nodes; the notice says so). Waits in requests that end
// within the handle's time-out, so Ctrl-C stops it; fails with a RunFailure
// when the index loses a shard (red) or its replicas are still unallocated
// after k_replica_wait_seconds, and as the client's operations do.
void add_replicas(ElasticClient& es, const std::string& index, long long replicas, ReplicaNotice& notice);
