#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "interruption.h"
#include "run_failure.h"

// The first failure of a run, shared by every thread of its copies: once set,
// or once Ctrl-C was pressed, every reader and writer stops at its next step,
// and the run ends with that failure; what fails afterwards is only a
// consequence of the stop.
class StopSignal {
 public:
  StopSignal() = default;
  // The stop of one copy within its run's: the run's stop stops the copy
  // too, and the copy's first failure stops the run at once, unless it is a
  // bulk whose answer was lost. That one stops the copy alone, which may
  // begin again (write_with_recopies) while the other copies of the run go
  // on; it reaches the run only if the copy gives up.
  explicit StopSignal(StopSignal& run) : m_run(&run) {}
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void fail(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_failure) return;
      m_failure = failure;
      m_stopped.store(true, std::memory_order_release);
    }
    if (m_run && !copy_may_begin_again(failure)) m_run->fail(std::move(failure));
  }
  bool stopped() const {
    return m_stopped.load(std::memory_order_acquire) || (m_run && m_run->stopped()) || interruption::requested();
  }
  // Throws the first failure, when there is one (this copy's own before the
  // run's), or a RunFailure when Ctrl-C stopped the run.
  void rethrow() const {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_failure) std::rethrow_exception(m_failure);
    }
    if (m_run) m_run->rethrow();
    if (interruption::requested()) throw RunFailure("Interrupted", 130);
  }

 private:
  static bool copy_may_begin_again(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const RunFailure& run_failure) {
      return run_failure.kind == FailureKind::bulk_answer_lost;
    } catch (...) {
      return false;
    }
  }

  StopSignal* const m_run = nullptr;
  mutable std::mutex m_mutex;
  std::exception_ptr m_failure;
  std::atomic<bool> m_stopped{false};
};
