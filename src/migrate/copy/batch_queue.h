#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "client/document_body.h"
#include "migrate/copy/stop_signal.h"

// How many full batches may wait, and the most bytes of document text one of
// them may hold to wait at all.
struct QueueCapacity {
  size_t batches;
  size_t batch_bytes;
};

// The batches between the reader and the writer of one index copy: at most
// `capacity` full batches wait, so memory stays flat however large the index
// and its documents (a batch over the bytes, one large document, waits in
// none: it goes straight to a writer that asks for one); written batches come
// back to the reader for reuse, so their buffers are allocated once. Both
// sides stop waiting as soon as the run's StopSignal is set.
class BatchQueue {
 public:
  using Batch = std::vector<DocumentBody>;

  BatchQueue(QueueCapacity capacity, const StopSignal& stop) : m_capacity(capacity), m_stop(stop) {}

  // Hands a full batch to the writer, waiting while the queue is full; false
  // once the run has stopped.
  bool push(Batch batch) {
    size_t bytes = text_bytes(batch);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto room = [&] {
      if (bytes > m_capacity.batch_bytes) return m_full.empty() && m_takers > 0;
      return m_full.size() < m_capacity.batches;
    };
    if (!wait(lock, m_space, room)) return false;
    m_full.push_back(std::move(batch));
    m_items.notify_one();
    return true;
  }

  // The next batch to write; nothing once the reader has finished and every
  // batch was taken, or once the run has stopped.
  std::optional<Batch> pop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_takers;
    m_space.notify_one();
    bool ready = wait(lock, m_items, [&] { return !m_full.empty() || m_finished; });
    --m_takers;
    if (!ready || m_full.empty()) return std::nullopt;
    Batch batch = std::move(m_full.front());
    m_full.pop_front();
    m_space.notify_one();
    return batch;
  }

  // No more batches will come.
  void finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_items.notify_all();
  }

  // A written batch, for the reader to fill again.
  void recycle(Batch batch) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spare.push_back(std::move(batch));
  }

  // A batch to fill: a recycled one when there is one.
  Batch spare() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.empty()) return {};
    Batch batch = std::move(m_spare.back());
    m_spare.pop_back();
    return batch;
  }

 private:
  // Waits until `ready`; false when the run stopped first. The stop of
  // another copy of the run is noticed within a tick.
  template <typename Ready>
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, Ready ready) {
    while (!ready()) {
      if (m_stop.stopped()) return false;
      signal.wait_for(lock, std::chrono::milliseconds(50));
    }
    return !m_stop.stopped();
  }

  static size_t text_bytes(const Batch& batch) {
    size_t bytes = 0;
    for (const auto& body : batch) bytes += body.json.size();
    return bytes;
  }

  const QueueCapacity m_capacity;
  const StopSignal& m_stop;
  std::mutex m_mutex;
  std::condition_variable m_space, m_items;
  std::deque<Batch> m_full;
  size_t m_takers = 0;  // writers waiting in pop()
  std::vector<Batch> m_spare;
  bool m_finished = false;
};
