#include "migrate/copy/write_concurrency.h"

#include <algorithm>

namespace {

// A window whose mean latency is this much above the fastest is queueing.
constexpr double k_latency_rise = 1.5;
// Throughput within this share of the last window's is no change: answers
// vary by a few per cent from one window to the next.
constexpr double k_throughput_noise = 0.02;

size_t memory_cap(const ConcurrencyBounds& bounds, long long largest_batch_bytes) {
  const auto batch = std::max<size_t>({bounds.batch_bytes, static_cast<size_t>(largest_batch_bytes), 1});
  return std::clamp<size_t>(bounds.memory_budget_bytes / batch, 1, std::max<size_t>(bounds.most, 1));
}

size_t bounded(size_t wanted, const ConcurrencyBounds& bounds, long long largest_batch_bytes) {
  return std::min(std::max({wanted, bounds.floor, size_t(1)}), memory_cap(bounds, largest_batch_bytes));
}

// Whether the window's end takes the limit up: after a step up, while it
// brought throughput or no queueing shows; after a step back, once it lost
// throughput or the queue is gone.
bool grows(const WriteConcurrency& state, double throughput, bool queued) {
  if (state.last_step == WriteConcurrency::Step::none || !queued) return true;
  if (state.last_step == WriteConcurrency::Step::grew)
    return throughput > state.last_throughput * (1 + k_throughput_noise);
  return throughput < state.last_throughput * (1 - k_throughput_noise);
}

struct Move {
  size_t wanted;
  WriteConcurrency::Step step;
};

// Half on pressure, else one up or one back.
Move move_after(const WriteConcurrency& state, double throughput, bool queued) {
  if (state.pressure) return {state.limit / 2, WriteConcurrency::Step::none};
  if (grows(state, throughput, queued)) {
    if (!state.filled) return {state.limit, WriteConcurrency::Step::none};
    return {state.limit + 1, WriteConcurrency::Step::grew};
  }
  return {state.limit - 1, WriteConcurrency::Step::shrank};
}

// Answers under pressure wait in queues or for a time-out: they say nothing
// of how fast the destination answers when it keeps up.
double fastest_latency(const WriteConcurrency& state, double mean_latency) {
  if (state.pressure || mean_latency <= 0) return state.fastest_latency_us;
  return state.fastest_latency_us > 0 ? std::min(state.fastest_latency_us, mean_latency) : mean_latency;
}

WriteConcurrency end_window(WriteConcurrency state, const ConcurrencyBounds& bounds) {
  const double mean_latency = state.latency_sum_us / static_cast<double>(state.answers);
  const double throughput =
      state.latency_sum_us > 0 ? static_cast<double>(state.limit) * state.documents * 1e6 / state.latency_sum_us : 0;
  const bool queued = state.fastest_latency_us > 0 && mean_latency > state.fastest_latency_us * k_latency_rise;
  const Move move = move_after(state, throughput, queued);
  WriteConcurrency next;
  next.limit = bounded(move.wanted, bounds, state.largest_batch_bytes);
  next.last_step = move.step;
  next.last_throughput = throughput;
  next.fastest_latency_us = fastest_latency(state, mean_latency);
  next.largest_batch_bytes = state.largest_batch_bytes;
  return next;
}

}  // namespace

size_t floor_for_round_trip(std::chrono::microseconds round_trip, std::chrono::microseconds fastest_bulk) {
  if (fastest_bulk <= round_trip || round_trip.count() < 0) return 1;
  const auto work = fastest_bulk - round_trip;
  return static_cast<size_t>((fastest_bulk.count() + work.count() - 1) / work.count());
}

ConcurrencyBounds share_of(const ConcurrencyBounds& run, size_t copies_at_once) {
  ConcurrencyBounds share = run;
  share.memory_budget_bytes = run.memory_budget_bytes / std::max<size_t>(copies_at_once, 1);
  return share;
}

WriteConcurrency start_concurrency(const ConcurrencyBounds& bounds) {
  WriteConcurrency state;
  state.limit = bounded(bounds.floor, bounds, 0);
  return state;
}

WriteConcurrency after_answer(WriteConcurrency state, const BulkReply& outcome, const ConcurrencyBounds& bounds) {
  state.largest_batch_bytes = std::max(state.largest_batch_bytes, outcome.bytes);
  state.answers += 1;
  state.documents += outcome.documents;
  state.latency_sum_us += static_cast<double>(outcome.latency.count());
  state.pressure = state.pressure || outcome.answer != BulkAnswer::written;
  state.filled = state.filled || outcome.in_flight == 0 || outcome.in_flight >= state.limit;
  if (state.answers < state.limit) {
    // A batch larger than any before lowers the cap at once, not a window later.
    state.limit = std::min(state.limit, memory_cap(bounds, state.largest_batch_bytes));
    return state;
  }
  return end_window(state, bounds);
}

size_t limit_after(const ConcurrencyBounds& bounds, const std::vector<BulkReply>& outcomes) {
  WriteConcurrency state = start_concurrency(bounds);
  for (const auto& outcome : outcomes) state = after_answer(state, outcome, bounds);
  return state.limit;
}
