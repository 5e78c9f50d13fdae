#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/lease_holder.h"
#include "migrate/lease_keeper.h"
#include "migrate/migration_options.h"
#include "run_failure.h"

// One migration at a time into a destination historian, from whichever
// directory or machine: a lease kept in the cluster itself, one document per
// destination name the run writes under (its tag index, annotation family and
// data family, unless it skips them) in the tool's own hidden index. Runs
// that cannot write the same index share a cluster; two do not when they
// share a name, or when one's name ends with a family name of the other's
// (a family is every index whose name ends with its name). A run takes every document before
// its first change, a heartbeat thread renews them together, and the run
// gives them back when it ends, on every path. A run killed outright leaves
// it behind for at most k_duration after its last renewal, and never in the
// way of a run on its own host: that run sees the process the lease names
// gone and takes the lease over at once, from any directory.
class DestinationLease {
 public:
  static constexpr const char* k_index = LeaseKeeper::k_index;
  static constexpr std::chrono::seconds k_duration = LeaseKeeper::k_duration;
  static constexpr std::chrono::seconds k_beat = LeaseKeeper::k_beat;

  // Takes the lease of each of `names` for `me` over `es`, a handle of its own
  // that the heartbeat keeps; fails with a RunFailure naming the run that
  // holds one of them, after giving back those it took.
  DestinationLease(std::unique_ptr<ElasticClient> es, LeaseHolder me, const std::vector<LeasedName>& names);
  // Stops the heartbeat and gives the lease back, unless another run took it
  // over; a lease that cannot be given back is said on standard error.
  ~DestinationLease();
  DestinationLease(const DestinationLease&) = delete;
  DestinationLease& operator=(const DestinationLease&) = delete;

  // Fails as the constructor would, and changes nothing: for a run that
  // changes nothing.
  static void check_free(ElasticClient& es, const LeaseHolder& me, const std::vector<LeasedName>& names) {
    LeaseKeeper::check_free(es, me, names);
  }

  // Throws a RunFailure once this run may no longer change the destination:
  // another run took the lease over, or it could not be renewed in time.
  void check() const { m_keeper.check(); }

  // `failure` with a line after it that says the run was paused past its
  // lease, when it was: what failed then failed because of the pause.
  RunFailure explained(const RunFailure& failure);

 private:
  void beat();

  std::unique_ptr<ElasticClient> m_es;
  LeaseKeeper m_keeper;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_ending = false;
  std::thread m_heartbeat;
};

// The destination names a migration leases: of the phases it does not skip,
// the tag index name at the destination and the annotation and data family
// names. A skipped phase's name, often a default that every historian
// shares, is never written by the run, so it keeps no other run out; an
// empty name names no index and is left out.
std::vector<LeasedName> leased_destination_names(std::span<const PhaseOption> phases);
