/*
 * Holds writers back until the requests and the bytes in flight leave room, and feeds each answer
 * to the rule that moves the limit. A writer takes a turn, holds its batch's bytes, and ends with
 * either the answer or the turn given back; one mutex guards the counts.
 */
#include "migrate/copy/write_gate.h"

#include <algorithm>
#include <utility>

WriteGate::WriteGate(const ConcurrencyBounds& bounds, const StopSignal& stop, std::function<void(size_t)> on_limit)
    : m_bounds(bounds), m_stop(stop), m_on_limit(std::move(on_limit)), m_state(start_concurrency(bounds)) {
  m_on_limit(m_state.limit);
}

template <typename Ready>
bool WriteGate::wait(std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!ready()) {
    if (m_stop.stopped()) return false;
    // A stop does not notify m_changed, so the wait wakes every 50 ms to look for one.
    m_changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return !m_stop.stopped();
}

bool WriteGate::take_turn() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!wait(lock, [&] { return m_closed || m_in_flight < m_state.limit; }) || m_closed) return false;
  ++m_in_flight;
  return true;
}

size_t WriteGate::hold(size_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A batch larger than the whole budget goes once nothing else is held; it would wait for ever
  // otherwise.
  if (!wait(lock, [&] { return m_held == 0 || m_held + bytes <= m_bounds.memory_budget_bytes; })) return 0;
  m_held += bytes;
  return ++m_sending;
}

void WriteGate::answered(const BulkReply& reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const size_t before = m_state.limit;
  m_held -= std::min(m_held, static_cast<size_t>(reply.bytes));
  --m_in_flight;
  --m_sending;
  if (reply.answer == BulkAnswer::written && (m_fastest_bulk.count() == 0 || reply.latency < m_fastest_bulk)) {
    m_fastest_bulk = reply.latency;
    // Comes before after_answer, so a window closed by this very answer already gets the new
    // floor.
    update_floor();
  }
  m_state = after_answer(m_state, reply, m_bounds);
  tell_if_changed(before);
  m_changed.notify_all();
}

void WriteGate::give_back(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // 0 bytes stand for a turn that hold never counted as sending.
  if (bytes > 0) --m_sending;
  m_held -= std::min(m_held, bytes);
  --m_in_flight;
  m_changed.notify_all();
}

void WriteGate::round_trip(std::chrono::microseconds took) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_round_trip.count() > 0 && took >= m_round_trip) return;
  m_round_trip = took;
  update_floor();
}

// The floor moves only the next window's bounds: the limit reaches it at
// the end of the window under way.
void WriteGate::update_floor() {
  if (m_round_trip.count() > 0 && m_fastest_bulk.count() > 0)
    m_bounds.floor = floor_for_round_trip(m_round_trip, m_fastest_bulk);
}

void WriteGate::tell_if_changed(size_t before) {
  // Called with m_mutex held, so the callback must not call back into the gate: it would deadlock.
  if (m_state.limit != before) m_on_limit(m_state.limit);
}

void WriteGate::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

bool WriteGate::wants_writer(size_t writers) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return wait(lock, [&] { return m_closed || m_state.limit > writers; }) && !m_closed;
}

size_t WriteGate::limit() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state.limit;
}
