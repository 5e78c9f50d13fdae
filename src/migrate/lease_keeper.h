#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/lease_holder.h"

// Where a lease reads the time: the machine's clocks in a run, a test's own
// in unit tests, so that a lapse of a minute needs no minute.
struct LeaseClock {
  std::function<std::chrono::steady_clock::time_point()> steady;  // how long the lease is trusted
  std::function<std::chrono::system_clock::time_point()> wall;    // the expiry other runs read
};

// The steady and the system clock of this machine.
LeaseClock machine_clock();

// The lease documents of one run, one per destination name, and what the
// run may still do with them: taken all together before the first change,
// renewed together at each beat of the heartbeat that drives renew(), given
// back at the end. Every write is conditional on the version this run last
// saw, so two runs never both believe they hold a name.
class LeaseKeeper {
 public:
  static constexpr const char* k_index = ".morvane_tool_lease";
  // How long a lease outlives its last renewal.
  static constexpr std::chrono::seconds k_duration{60};
  // A holder that could not renew stops that long before its lease expires:
  // room for clocks of two machines that disagree by as much.
  static constexpr std::chrono::seconds k_clock_margin{10};

  // Takes the lease of each of `names` for `me` over `es`; fails with a
  // RunFailure naming the run that holds one of them, or a name that
  // overlaps one of them, after giving back those it took.
  LeaseKeeper(ElasticClient& es, LeaseHolder me, const std::vector<LeasedName>& names, LeaseClock clock);
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  // Fails as the constructor would, and changes nothing: for a run that
  // changes nothing.
  static void check_free(ElasticClient& es, const LeaseHolder& me, const std::vector<LeasedName>& names);

  // Writes every document anew; false once another run holds one of them
  // (the heartbeat ends then). A destination that does not answer is tried
  // again at the next beat.
  bool renew();

  // Throws a RunFailure once this run may no longer change the destination:
  // another run took the lease over, or it could not be renewed in time.
  void check() const;

  // Gives back every document still this run's; one that cannot be given
  // back is said on standard error.
  void release();

 private:
  // The lease of one destination name.
  struct Document {
    LeasedName name;
    std::string id;
    DocumentVersion version;  // as this run last wrote it
  };
  enum class Renewal { renewed, next_beat, lost };

  void take();
  void take_one(Document& document);
  void refuse_overlaps() const;
  void make_index();
  void hold(std::chrono::steady_clock::time_point sent);
  Renewal renew_one(Document& document);
  void lose(const std::optional<StoredDocument>& found);
  void give_back(const Document& document);

  ElasticClient& m_es;
  LeaseHolder m_me;
  LeaseClock m_clock;
  std::vector<Document> m_documents;  // in name order, the order they are taken in
  // Until when the last renewal holds, with the margin (a steady clock's count).
  std::atomic<std::chrono::steady_clock::rep> m_trusted_until{0};
  std::atomic<bool> m_lost{false};
  mutable std::mutex m_mutex;  // for what follows
  std::string m_lost_message;
  std::string m_last_failure;  // of the last renewal that got no answer
};
