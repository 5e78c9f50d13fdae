#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "migrate/copy/stop_signal.h"

// The indices of one family shared out, in name order, to the threads that
// copy them. A thread takes an index whenever it holds none, and may claim
// the next one ahead, to create it while its own copy runs; but an index
// claimed ahead waits for that copy to end, so only what no other thread
// could take at once is claimed ahead: otherwise two copies that could run
// side by side would run one after the other. Every call may come from any
// copy thread.
class IndexClaims {
 public:
  // `indices` shared out to `threads` copy threads.
  struct Sharing {
    size_t indices;
    size_t threads;
  };
  IndexClaims(Sharing sharing, const StopSignal& stop);

  // The next index for a thread that holds none (before its first copy, or
  // after a copy with nothing claimed ahead); none when every index is taken
  // or the run has stopped: the thread is then done.
  std::optional<size_t> take();
  // The next index for a thread whose copy begins, to be created ahead; none
  // unless every thread has taken its first index and none is between
  // copies (and none when no index is left or the run has stopped).
  std::optional<size_t> take_ahead();
  // A thread's copy is written; `holds_next` says whether it claimed the
  // next one ahead (if not, it takes one next or is done).
  void written(bool holds_next);
  // How many copies run at once, as one begins: the threads not yet done,
  // at most the indices not yet written.
  size_t copies_at_once() const;

 private:
  std::optional<size_t> next_index();

  mutable std::mutex m_mutex;
  const StopSignal& m_stop;
  const size_t m_indices;
  const size_t m_threads;
  size_t m_next = 0;
  size_t m_empty_handed;  // threads that hold no index: not yet begun, or between copies
  size_t m_done = 0;
  size_t m_written = 0;
};
