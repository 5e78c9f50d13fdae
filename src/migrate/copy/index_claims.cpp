/*
 * Hands out positions from one rising counter under a mutex, so none goes out twice, and counts
 * empty-handed threads to decide whether one may be claimed ahead.
 */
#include "migrate/copy/index_claims.h"

#include <algorithm>

IndexClaims::IndexClaims(Sharing sharing, const StopSignal& stop)
    : m_stop(stop), m_indices(sharing.indices), m_threads(sharing.threads), m_empty_handed(sharing.threads) {}

std::optional<size_t> IndexClaims::next_index() {
  if (m_next == m_indices || m_stop.stopped()) return std::nullopt;
  return m_next++;
}

std::optional<size_t> IndexClaims::take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Lowered even when nothing is left, so a finished thread doesn't block the others' take_ahead.
  --m_empty_handed;
  std::optional<size_t> index = next_index();
  if (!index) ++m_done;
  return index;
}

std::optional<size_t> IndexClaims::take_ahead() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_empty_handed > 0) return std::nullopt;
  return next_index();
}

void IndexClaims::written(bool holds_next) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_written;
  if (!holds_next) ++m_empty_handed;
}

size_t IndexClaims::copies_at_once() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With 3 threads, none done, and 3 of 4 indices written: min(3, 1) = 1.
  return std::min(m_threads - m_done, m_indices - m_written);
}
