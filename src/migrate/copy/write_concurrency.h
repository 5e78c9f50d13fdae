#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// How many bulk requests a copy keeps in flight, from the answers it gets.
//
// A fixed number is right for one machine only: over a 40 ms round trip one
// request in flight leaves the destination idle most of the time, and a
// cluster of several data nodes indexes many requests at once, while a small
// destination answers 429 once its write queues are full. So the number is
// found while the copy runs, by additive increase and multiplicative
// decrease, with the throughput and the latency deciding each increase:
//
// - The answers are taken a window at a time, a window being as many answers
//   as requests allowed in flight: about one round trip, so the rule reacts
//   once to one event and not once per answer it caused.
// - A window with a 429 (the whole request, or items refused with
//   `es_rejected_execution_exception`) or a lost answer halves the number:
//   the destination says its queues are full, and only a quick cut empties
//   them before the client's own back-off gives up. A lost answer counts the
//   same, as a time-out under load is a queue too long to answer.
// - Otherwise the number grows by one as long as each step brings more
//   throughput. Throughput is taken from the answers alone (Little's law:
//   in flight × documents per request / latency), so the rule needs no
//   clock and is tested as a table.
// - A step up that brings no more throughput while the latency has risen
//   above the fastest seen is queueing at the destination, not work done:
//   the number steps back by one, and keeps stepping back as long as that
//   loses no throughput. A step back that loses throughput was below the
//   knee, and the number grows again. Latency that rises while throughput
//   still grows is a larger batch or a busier cluster, not a reason to stop.
// - The number never leaves [floor, memory cap], nor passes `most` (each
//   request in flight is a thread and a connection of its own): the memory cap keeps
//   `in flight × batch bytes ≤ budget` (it wins over the floor, since memory
//   ends a run and too few requests only slow it), and the floor keeps a copy
//   that runs beside others (`--jobs N`) at what the round trip needs
//   (`floor_for_round_trip`). Never below 1.
// - A window in which no request went with the limit in flight (the reader,
//   not the destination, held the copy back) takes the limit no higher: its
//   throughput says nothing of one more request, and a limit never used
//   would hold threads and connections for nothing.
//
// A gradient rule on the latency alone (a limit scaled by fastest over
// current latency) was not taken: on a round trip of tens of milliseconds
// the network is most of the latency, so the gradient hardly moves while the
// destination's queues fill, and 429s are what Elasticsearch says first.

// What came back for one bulk request.
enum class BulkAnswer {
  written,   // every item written (or refused for its content)
  pressure,  // answered 429, or items refused with status 429
  lost,      // no answer: a cut connection or a time-out
};

// One bulk request's outcome: what it carried and how long its answer took.
struct BulkReply {
  long long documents = 0;
  long long bytes = 0;
  std::chrono::microseconds latency{0};
  BulkAnswer answer = BulkAnswer::written;
  // Requests being sent as it went, itself included; 0: not known, taken as
  // the limit.
  size_t in_flight = 0;
};

// The bounds of one copy's number of requests in flight.
struct ConcurrencyBounds {
  size_t memory_budget_bytes = 0;  // bytes of batches the copy may hold in flight
  size_t batch_bytes = 0;          // the largest batch the copy builds
  size_t floor = 1;                // the fewest in flight, when memory allows
  size_t most = SIZE_MAX;          // the most in flight: a writer thread and connection each
};

// The number of requests in flight that keeps a destination busy across the
// network: with `round_trip` the latency of a request the destination answers
// at once and `fastest_bulk` the fastest bulk answer, the destination works
// fastest_bulk - round_trip of each request's time. At least 1; 1 when the
// two do not tell (a bulk no slower than the round trip).
size_t floor_for_round_trip(std::chrono::microseconds round_trip, std::chrono::microseconds fastest_bulk);

// The bounds of one copy among `copies_at_once` (0 counts as 1): the run's
// memory budget shared evenly, the floor whole, since every copy waits the
// same round trip however many run beside it.
ConcurrencyBounds share_of(const ConcurrencyBounds& run, size_t copies_at_once);

// The rule's state between answers; a plain value, copied and compared in tests.
struct WriteConcurrency {
  enum class Step { none, grew, shrank };

  size_t limit = 1;                   // requests allowed in flight now
  Step last_step = Step::none;        // what the last window's end did
  double last_throughput = 0;         // documents per second of the last window; 0 when none
  double fastest_latency_us = 0;      // the lowest mean latency of a window; 0 when none
  long long largest_batch_bytes = 0;  // the largest request seen, for the memory cap
  // the window under way
  size_t answers = 0;
  long long documents = 0;
  double latency_sum_us = 0;
  bool pressure = false;
  bool filled = false;  // some request went with the limit in flight
};

// The state before any answer: the floor, within the memory cap.
WriteConcurrency start_concurrency(const ConcurrencyBounds& bounds);

// The state after one more answer; the limit moves only when the answer
// closes a window.
WriteConcurrency after_answer(WriteConcurrency state, const BulkReply& outcome, const ConcurrencyBounds& bounds);

// The number of requests allowed in flight after `outcomes`, from the start.
size_t limit_after(const ConcurrencyBounds& bounds, const std::vector<BulkReply>& outcomes);
