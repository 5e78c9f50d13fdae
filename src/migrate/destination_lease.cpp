/*
 * Keeps a lease alive from a thread of its own. The constructor starts the thread last, once the
 * keeper is built, and the thread renews on each beat until the flag is set or a renewal fails.
 * The destructor sets the flag, joins the thread and only then gives the lease back, so no renewal
 * can follow the release.
 */
#include "migrate/destination_lease.h"

#include <optional>
#include <string_view>
#include <utility>

#include "migrate/phase.h"

DestinationLease::DestinationLease(std::unique_ptr<ElasticClient> es, LeaseHolder me,
                                   const std::vector<LeasedName>& names)
    : m_es(std::move(es)), m_keeper(*m_es, std::move(me), names, machine_clock()) {
  m_heartbeat = std::thread([this] { beat(); });
}

DestinationLease::~DestinationLease() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
  }
  m_wake.notify_all();
  m_heartbeat.join();
  m_keeper.release();
}

// Ends once another run holds the lease: renewing it again could only fail.
void DestinationLease::beat() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_wake.wait_for(lock, k_beat, [this] { return m_ending; })) {
    // Unlocked while the cluster is asked, so the destructor can set m_ending without waiting for
    // the answer.
    lock.unlock();
    bool held = m_keeper.renew();
    lock.lock();
    if (!held) return;
  }
}

RunFailure DestinationLease::explained(const RunFailure& failure) {
  std::optional<std::string> pause = m_keeper.pause_that_lapsed();
  // A failure whose text already holds the pause line is returned as it came.
  if (!pause || std::string_view(failure.what()).find(*pause) != std::string_view::npos) return failure;
  return RunFailure(std::string(failure.what()) + "\n" + *pause, failure.exit_status);
}

std::vector<LeasedName> leased_destination_names(std::span<const PhaseOption> phases) {
  std::vector<LeasedName> names;
  for (const PhaseOption& option : phases) {
    if (option.skipped) continue;
    if (!option.destination_name.empty())
      names.push_back({option.destination_name, option.phase->shape == PhaseShape::family});
  }
  return names;
}
