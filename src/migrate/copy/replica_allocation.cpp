/*
 * Keeps an index from being recorded before its replicas are allocated, by polling the cluster's
 * health. await_replicas asks index_health for an answer, replica_wait reduces that answer to one
 * state, and the state decides whether the loop returns, throws or asks again. The only state kept
 * between calls is the flag in the caller's ReplicaNotice.
 */
#include "migrate/copy/replica_allocation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "count_text.h"
#include "json_util.h"
#include "run_failure.h"

namespace {

// Compared only after a health answer, so the message can come later than this.
constexpr std::chrono::seconds k_replica_wait_told{10};

// The longest a health request asks the server to wait: short enough for
// a wait to be seen, and kept within the client's time-out.
constexpr long k_longest_health_wait_seconds = 30;

// Half the client's time-out in whole seconds, held between 1 and 30: 20000 ms gives 10, 120000 ms
// gives 60 cut to 30, and 3000 ms gives 3 / 2 = 1.
long health_wait_seconds(const ElasticClient& es) {
  long timeout_seconds = es.http->settings().timeout_ms / 1000;
  return std::clamp(timeout_seconds / 2, 1L, k_longest_health_wait_seconds);
}

// Strict about the type: 3 passes, while "3" and 3.0 are a RunFailure.
long long whole_member(const rapidjson::Value& object, const char* name, const std::string& context) {
  const auto& value = json_member(object, name, context);
  if (!value.IsInt64()) throw RunFailure(context + ": \"" + name + "\" is not a whole number");
  return value.GetInt64();
}

}  // namespace

void ReplicaNotice::say(long long replicas, long long data_nodes) {
  // Later calls print nothing, even with other counts, and threads that call together still get
  // one message.
  std::call_once(m_said, [&] {
    std::cout.flush();
    std::cerr << "The destination has " << counted(data_nodes, "data node", "data nodes") << ", too few for the "
              << counted(replicas, "replica", "replicas")
              << " asked for each index: indices are recorded with their replicas unassigned" << std::endl;
  });
}

long long replicas_of(const rapidjson::Value& settings) {
  if (!settings.IsObject() || !settings.HasMember("number_of_replicas")) return 0;
  const auto& value = settings["number_of_replicas"];
  if (value.IsInt64() && value.GetInt64() >= 0) return value.GetInt64();
  if (value.IsString()) {
    const char* text = value.GetString();
    char* end = nullptr;
    long long number = std::strtoll(text, &end, 10);
    // The whole text must be digits strtoll takes: "0-all" parses as 0 but stops at "-all", so it
    // goes on to the failure below.
    if (end != text && *end == '\0' && number >= 0) return number;
  }
  throw RunFailure("The index settings hold a number_of_replicas that is not a whole number: " + to_json(value));
}

ReplicaWait replica_wait(const rapidjson::Value& health, long long replicas, const std::string& context) {
  const auto& status = json_member(health, "status", context);
  if (status.IsString() && std::string(status.GetString()) == "green") return ReplicaWait::allocated;
  if (status.IsString() && std::string(status.GetString()) == "red") return ReplicaWait::shard_lost;
  // Elasticsearch never puts two copies of a shard on one node, so a primary with 2 replicas needs
  // 3 data nodes. The status comes first: a green or red answer is settled without the node count.
  if (whole_member(health, "number_of_data_nodes", context) < replicas + 1) return ReplicaWait::cannot_allocate;
  return ReplicaWait::waiting;
}

void await_replicas(ElasticClient& es, const std::string& index, long long replicas, ReplicaNotice& notice) {
  if (replicas == 0) return;
  std::string context = "cluster_health response for " + index;
  // The first look waits for nothing: a cluster with too few data nodes is
  // told at once, not after a wait.
  bool told = false;
  auto begun = std::chrono::steady_clock::now();
  auto deadline = begun + std::chrono::seconds(k_replica_wait_seconds);
  for (long wait_seconds = 0;; wait_seconds = health_wait_seconds(es)) {
    rapidjson::Document health = index_health(es, index, wait_seconds);
    switch (replica_wait(health, replicas, context)) {
      case ReplicaWait::allocated: return;
      case ReplicaWait::cannot_allocate:
        notice.say(replicas, whole_member(health, "number_of_data_nodes", context));
        return;
      case ReplicaWait::shard_lost:
        throw RunFailure("The index " + index + " on " + es.shown_host +
                         " lost a shard (cluster health red) after its copy was verified: a node holding its "
                         "only copy left; it stays unrecorded and the next run copies it again");
      case ReplicaWait::waiting:
        // Tested only after an answer that is still yellow, so a green one that arrives past the
        // deadline counts as success.
        if (std::chrono::steady_clock::now() >= deadline)
          throw RunFailure("The replicas of the index " + index + " on " + es.shown_host +
                           " were not allocated within " + std::to_string(k_replica_wait_seconds) +
                           " s (cluster health yellow); it stays unrecorded and the next run copies it again");
        // Replicas usually come within seconds, while the next copies go
        // on; a wait that lasts is said once.
        if (!told && std::chrono::steady_clock::now() - begun >= k_replica_wait_told) {
          std::cout.flush();
          std::cerr << "Waiting for " << es.shown_host << " to allocate the replicas of " << index
                    << " before it is recorded" << std::endl;
          told = true;
        }
        // Leaves the switch, not the loop: the next request then waits on the server instead of
        // returning at once.
        break;
    }
  }
}
