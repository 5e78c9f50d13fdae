#include "migrate/destination_lease.h"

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
    lock.unlock();
    bool held = m_keeper.renew();
    lock.lock();
    if (!held) return;
  }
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
