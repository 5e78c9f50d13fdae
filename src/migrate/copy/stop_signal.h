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
  void fail(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failure) m_failure = std::move(failure);
    m_stopped.store(true, std::memory_order_release);
  }
  bool stopped() const { return m_stopped.load(std::memory_order_acquire) || interruption::requested(); }
  // Throws the first failure, when there is one, or a RunFailure when Ctrl-C
  // stopped the run.
  void rethrow() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failure) std::rethrow_exception(m_failure);
    if (interruption::requested()) throw RunFailure("Interrupted", 130);
  }

 private:
  mutable std::mutex m_mutex;
  std::exception_ptr m_failure;
  std::atomic<bool> m_stopped{false};
};
