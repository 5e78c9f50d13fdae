#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/lease_holder.h"
#include "parsed_arguments.h"

// One migration at a time into a destination historian, from whichever
// directory or machine: a lease kept in the cluster itself, one document per
// destination name the run writes under (its tag index, annotation family and
// data family) in the tool's own hidden index. Runs over disjoint names share
// a cluster; two that share a name do not. A run takes every document before
// its first change, a heartbeat thread renews them together, and the run
// gives them back when it ends, on every path. A run killed outright leaves it behind for at most k_duration
// after its last renewal, and never in the way of its own resume: a run from
// the same host and directory holds that directory's RunLock, so the run the
// lease names has ended, and it takes the lease over at once.
class DestinationLease {
 public:
  static constexpr const char* k_index = ".morvane_tool_lease";
  // How long a lease outlives its last renewal.
  static constexpr std::chrono::seconds k_duration{60};
  // How often the holder renews it.
  static constexpr std::chrono::seconds k_beat{5};
  // A holder that could not renew stops that long before its lease expires:
  // room for clocks of two machines that disagree by as much.
  static constexpr std::chrono::seconds k_clock_margin{10};

  // Takes the lease of each of `names` for `me` over `es`, a handle of its own
  // that the heartbeat keeps; fails with a RunFailure naming the run that
  // holds one of them, after giving back those it took.
  DestinationLease(std::unique_ptr<ElasticClient> es, LeaseHolder me, const std::vector<std::string>& names);
  // Stops the heartbeat and gives the lease back, unless another run took it
  // over; a lease that cannot be given back is said on standard error.
  ~DestinationLease();
  DestinationLease(const DestinationLease&) = delete;
  DestinationLease& operator=(const DestinationLease&) = delete;

  // Fails as the constructor would, and changes nothing: for a run that
  // changes nothing.
  static void check_free(ElasticClient& es, const LeaseHolder& me, const std::vector<std::string>& names);

  // Throws a RunFailure once this run may no longer change the destination:
  // another run took the lease over, or it could not be renewed in time.
  void check() const;

 private:
  // The lease of one destination name.
  struct Document {
    std::string name;
    std::string id;
    DocumentVersion version;  // as this run last wrote it
  };
  enum class Renewal { renewed, next_beat, lost };

  void take();
  void take_one(Document& document);
  void make_index();
  void hold(std::chrono::steady_clock::time_point sent);
  void beat();
  bool renew();
  Renewal renew_one(Document& document);
  void lose(const std::optional<StoredDocument>& found);
  void give_back(const Document& document);
  void release();

  std::unique_ptr<ElasticClient> m_es;
  LeaseHolder m_me;
  std::vector<Document> m_documents;  // in name order, the order they are taken in
  // Until when the last renewal holds, with the margin (a steady clock's count).
  std::atomic<std::chrono::steady_clock::rep> m_trusted_until{0};
  std::atomic<bool> m_lost{false};
  mutable std::mutex m_mutex;  // for what follows
  std::condition_variable m_wake;
  bool m_ending = false;
  std::string m_lost_message;
  std::string m_last_failure;  // of the last renewal that got no answer
  std::thread m_heartbeat;
};

// The destination names a migration leases, whatever it skips: the tag index
// name at the destination and the annotation and data family names; an empty
// name names no index and is left out.
std::vector<std::string> leased_destination_names(const ParsedArguments& args);
