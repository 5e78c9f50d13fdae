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
  // How long the lease is trusted: a clock that never goes back and that
  // counts a machine asleep, as the expiry other runs read does.
  std::function<std::chrono::steady_clock::time_point()> steady;
  std::function<std::chrono::system_clock::time_point()> wall;  // the expiry other runs read
};

// Sets the settings of an existing lease index that are not as LeaseKeeper
// makes it right in place, saying so on standard error.
void repair_lease_index(ElasticClient& es);

// This machine's time since boot, its sleep included (CLOCK_BOOTTIME, as a
// steady_clock time point), and its system clock.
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
  // How often the heartbeat renews the lease.
  static constexpr std::chrono::seconds k_beat{5};
  // A heartbeat later than its beat by more than this was not let run: the
  // process was stopped (Ctrl-Z, SIGSTOP) or the machine slept.
  static constexpr std::chrono::seconds k_pause_slack{5};

  // Takes the lease of each of `names` for `me` over `es`; fails with a
  // RunFailure naming the run that holds one of them, or a name that
  // overlaps one of them, after giving back those it took. A holder on this
  // host is looked up in `processes`.
  LeaseKeeper(ElasticClient& es, LeaseHolder me, const std::vector<LeasedName>& names, LeaseClock clock,
              ProcessLookup processes = local_process);
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  // Fails as the constructor would, and changes nothing: for a run that
  // changes nothing.
  static void check_free(ElasticClient& es, const LeaseHolder& me, const std::vector<LeasedName>& names,
                         const ProcessLookup& processes = local_process);

  // Writes every document anew; false once another run holds one of them
  // (the heartbeat ends then). A destination that does not answer is tried
  // again at the next beat. A beat overdue past the lease's lapse is a pause
  // that check() fails with from then on.
  bool renew();

  // Throws a RunFailure once this run may no longer change the destination:
  // another run took the lease over, it could not be renewed in time, or the
  // run was paused past it.
  void check() const;

  // The message that says the run was paused past its lease, when it was
  // (the heartbeat overdue, the lease lapsed meanwhile); nothing otherwise.
  // Whatever failed after such a pause failed because of it.
  std::optional<std::string> pause_that_lapsed();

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
  void notice_a_pause(std::chrono::steady_clock::time_point now);
  std::string paused_message() const;
  bool renew_all();
  Renewal renew_one(Document& document);
  void set_right_a_remade_index();
  void lose(const std::optional<StoredDocument>& found);
  void give_back(const Document& document);

  ElasticClient& m_es;
  LeaseHolder m_me;
  LeaseClock m_clock;
  ProcessLookup m_processes;
  std::vector<Document> m_documents;  // in name order, the order they are taken in
  // Until when the last renewal holds, with the margin (a steady clock's count).
  std::atomic<std::chrono::steady_clock::rep> m_trusted_until{0};
  std::atomic<bool> m_lost{false};
  // When the last take or renewal ended, and whether one is under way: the
  // heartbeat is due a beat after the one and not while the other lasts.
  std::atomic<std::chrono::steady_clock::rep> m_beat_ended{0};
  std::atomic<bool> m_renewing{false};
  std::atomic<bool> m_paused_out{false};  // a pause outlasted the lease: never trusted again
  mutable std::mutex m_mutex;             // for what follows
  std::string m_lost_message;
  std::chrono::seconds m_pause{0};  // how long the heartbeat was overdue, once m_paused_out
  std::string m_last_failure;       // of the last renewal that got no answer
};
