#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "migrate/copy/stop_signal.h"
#include "migrate/copy/write_concurrency.h"

// The turns of one copy's writers: only as many bulk requests go at once as
// its WriteConcurrency allows, and only as many bytes of batches as its
// memory budget holds, whatever the rule believes the batches weigh (one
// batch goes alone when it is larger than the budget). The copy starts a
// writer thread, with a connection of its own, each time the limit passes
// the writers it has, so a copy that needs one request in flight holds one
// connection.
//
// Every call may come from any thread of the copy. Waits end once the run
// stops (within a tick, as BatchQueue's do). `on_limit` is called with the
// gate's lock held, so that a copy's changes reach its display in order;
// the display takes only its own lock under it.
class WriteGate {
 public:
  WriteGate(const ConcurrencyBounds& bounds, const StopSignal& stop, std::function<void(size_t)> on_limit);
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

  // Waits for a turn to send one request; false once the run stopped or the
  // gate closed (no batch is left).
  bool take_turn();
  // Waits until `bytes` more fit in the memory budget beside the batches in
  // flight; returns how many requests are then being sent, this one
  // included, or 0 once the run stopped. Called with a turn taken (a turn
  // may wait for its batch; a request held is being sent).
  size_t hold(size_t bytes);
  // The request of a turn was answered: its turn and its bytes are given
  // back and the rule learns from the answer.
  void answered(const BulkReply& reply);
  // A turn given back without an answer (no batch left, or its write
  // failed), with the bytes it held.
  void give_back(size_t bytes);
  // The time a small request to the destination took: with the fastest bulk
  // answer, what the round trip needs in flight (the floor).
  void round_trip(std::chrono::microseconds took);
  // No batch is left: no writer waits for a turn any more.
  void close();
  // Waits until the limit asks for more than `writers` writers; false once
  // the gate closed or the run stopped.
  bool wants_writer(size_t writers);

  size_t limit() const;

 private:
  template <typename Ready>
  bool wait(std::unique_lock<std::mutex>& lock, Ready ready);
  void update_floor();
  void tell_if_changed(size_t before);

  ConcurrencyBounds m_bounds;
  const StopSignal& m_stop;
  std::function<void(size_t)> m_on_limit;
  mutable std::mutex m_mutex;  // everything below
  std::condition_variable m_changed;
  WriteConcurrency m_state;
  size_t m_in_flight = 0;  // turns taken
  size_t m_held = 0;       // bytes of the batches in flight
  size_t m_sending = 0;    // turns whose batch is held, being sent
  bool m_closed = false;
  std::chrono::microseconds m_round_trip{0};    // the fastest small request; 0 when none
  std::chrono::microseconds m_fastest_bulk{0};  // the fastest bulk answer; 0 when none
};
