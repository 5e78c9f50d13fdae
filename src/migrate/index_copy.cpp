#include "migrate/index_copy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "migrate/batch_queue.h"
#include "migrate/source_signature.h"
#include "progress_display.h"
#include "run_failure.h"

namespace {

// A transform sees one body only; its failure is told with the document's
// place at the source.
void transform(DocumentTransform data_transform, DocumentBody& body, const std::string& index) {
  try {
    data_transform(body);
  } catch (const RunFailure& failure) {
    throw RunFailure(std::string(failure.what()) + " (document _id \"" + body.source_id + "\" of index " + index + ")");
  }
}

// Thrown through the scan when the run has stopped: the failure that stopped
// it is already kept.
struct Stopped {};

// Full batches waiting for the writers: enough to keep both sides busy, few
// enough to keep memory flat.
constexpr size_t k_batches_waiting = 2;

// A recycled body keeps a buffer up to this size: one large document must
// not leave every slot it passed through holding megabytes.
constexpr size_t k_kept_body_capacity = size_t(1) << 20;

void read_batches(const CopyEnds& ends, DocumentTransform data_transform, const std::string& source_index_name,
                  size_t limit, const std::function<void()>& on_read, BatchQueue& queue, const StopSignal& stop) {
  // Bodies are recycled between batches so their buffers are allocated once.
  BatchQueue::Batch batch = queue.spare();
  size_t used = 0;
  size_t bytes = 0;
  DocumentBody incoming;
  auto hand_over = [&] {
    batch.resize(used);
    if (!queue.push(std::move(batch))) throw Stopped{};
    batch = queue.spare();
    used = 0;
    bytes = 0;
  };
  ends.read([&](const Hit& hit) {
    if (stop.stopped()) throw Stopped{};
    incoming.json.assign(hit.source);
    incoming.source_id.assign(hit.id);
    incoming.non_finite = hit.non_finite;
    transform(data_transform, incoming, source_index_name);
    if (used == limit || (used > 0 && bytes + incoming.json.size() > k_batch_bytes)) hand_over();
    bytes += incoming.json.size();
    if (used < batch.size()) {
      std::swap(batch[used], incoming);
      if (incoming.json.capacity() > k_kept_body_capacity) incoming.json = std::string();
    } else {
      batch.push_back(std::move(incoming));
    }
    ++used;
    on_read();
  });
  if (used > 0) hand_over();
}

}  // namespace

long long copy_documents(const CopyEnds& ends, DocumentTransform data_transform, const std::string& source_index_name,
                         long long batch_size, const std::function<void()>& on_read, StopSignal& stop) {
  const size_t limit = batch_size < 1 ? 1 : static_cast<size_t>(batch_size);
  BatchQueue queue(k_batches_waiting, stop);
  std::thread reader([&] {
    try {
      read_batches(ends, data_transform, source_index_name, limit, on_read, queue, stop);
    } catch (const Stopped&) {
    } catch (...) {
      stop.fail(std::current_exception());
    }
    queue.finish();
  });
  std::atomic<long long> sent{0};
  auto write_batches = [&](size_t writer) {
    try {
      while (auto batch = queue.pop()) {
        ends.write(writer, *batch);
        sent += static_cast<long long>(batch->size());
        queue.recycle(std::move(*batch));
      }
    } catch (...) {
      stop.fail(std::current_exception());
    }
  };
  std::vector<std::thread> more_writers;
  for (size_t writer = 1; writer < std::max<size_t>(ends.writers, 1); ++writer)
    more_writers.emplace_back(write_batches, writer);
  write_batches(0);
  for (auto& writer : more_writers) writer.join();
  reader.join();
  stop.rethrow();
  return sent;
}

namespace {

constexpr const char* k_copy_incomplete =
    ". The copy is incomplete and the index is not recorded as migrated: run the same command again to copy it "
    "afresh.";

std::string where(const ElasticClient& es_destination, const std::string& index_name) {
  return "index " + index_name + " at " + es_destination.shown_host;
}

// The index's uuid now; empty when it no longer exists.
std::string current_uuid(ElasticClient& es_destination, const std::string& index_name) {
  try {
    return index_uuid(es_destination, index_name);
  } catch (const RunFailure&) {
    if (index_exists(es_destination, index_name)) throw;
    return "";
  }
}

// Fails unless the destination index still has the uuid it was created with.
void check_same_index(ElasticClient& es_destination, const std::string& index_name, const std::string& created_uuid) {
  std::string uuid = current_uuid(es_destination, index_name);
  if (uuid == created_uuid) return;
  throw RunFailure("The " + where(es_destination, index_name) + " is no longer the index this run created (uuid " +
                   created_uuid + ", now " + (uuid.empty() ? "none" : uuid) + "): it was deleted" +
                   (uuid.empty() ? "" : " and created again") + " during the copy" + k_copy_incomplete);
}

// How often each writer of a copy makes sure, between two batches, that the
// destination index is still the one the copy created: a bulk request into an
// index deleted meanwhile creates it afresh, and a copy that went on writing
// would fill an index that is no longer its own until its final check.
constexpr auto k_index_check_interval = std::chrono::seconds(2);

// The write end of one copy: each writer sends its batches over its own
// connection, and at most every k_index_check_interval first asks the
// destination index's uuid (one small request).
class CheckedWrites {
 public:
  CheckedWrites(BulkOperation bulk, ElasticClient* const* writers, const WrittenCopy& written,
                const std::string& source_index)
      : m_bulk(bulk), m_writers(writers), m_written(written), m_source_index(source_index) {
    m_checked.fill(std::chrono::steady_clock::now());
  }

  void write(size_t writer, const std::vector<DocumentBody>& batch) {
    auto now = std::chrono::steady_clock::now();
    if (now - m_checked[writer] >= k_index_check_interval) {
      check_same_index(*m_writers[writer], m_written.index, m_written.created_uuid);
      m_checked[writer] = now;
    }
    m_bulk(*m_writers[writer], batch, m_written.index, m_source_index);
  }

 private:
  BulkOperation m_bulk;
  ElasticClient* const* m_writers;
  const WrittenCopy& m_written;
  const std::string& m_source_index;  // named with a document the destination refuses
  std::array<std::chrono::steady_clock::time_point, k_writers_per_copy> m_checked;  // one per writer, its own
};

}  // namespace

void verify_copy(ElasticClient& es_destination, const std::string& index_name, const std::string& created_uuid,
                 long long sent) {
  check_same_index(es_destination, index_name, created_uuid);
  refresh(es_destination, index_name);
  long long found = count(es_destination, index_name);
  if (found != sent)
    throw RunFailure("The " + where(es_destination, index_name) + " holds " + std::to_string(found) +
                     " documents after the copy, but " + std::to_string(sent) + " were sent" + k_copy_incomplete);
}

namespace {

long long copy_with_own_display(const CopyEnds& ends, const std::string& source_index_name,
                                DocumentTransform data_transform, long long batch_size, ProgressDisplay& display,
                                StopSignal& stop) {
  return copy_documents(
      ends, data_transform, source_index_name, batch_size, [&] { display.step(); }, stop);
}

// Copies beside others report to the family's display a few hundred
// documents at a time, so the readers seldom meet on its lock.
long long copy_with_family_display(const CopyEnds& ends, const std::string& source_index_name,
                                   DocumentTransform data_transform, long long batch_size, FamilyProgress& family,
                                   StopSignal& stop) {
  long long pending = 0;
  auto report = [&] {
    family.advance(pending);
    pending = 0;
  };
  long long sent = copy_documents(
      ends, data_transform, source_index_name, batch_size,
      [&] {
        if (++pending == 256) report();
      },
      stop);
  report();
  return sent;
}

ProgressSetup own_display_setup(const std::string& index, const FamilyPlace& place) {
  ProgressSetup setup = progress_of(index);
  if (place.indices == 0) return setup;
  setup.place = index_place(place.index, place.indices);
  setup.family_done = place.done;
  setup.family_total = place.total;
  return setup;
}

}  // namespace

std::string create_destination_index(ElasticClient& es_destination, const DestinationIndex& destination) {
  create_index(es_destination, destination.name, destination.mapping, destination.aliases,
               load_settings(destination.settings));
  return index_uuid(es_destination, destination.name);
}

WrittenCopy write_copy(const CopyRun& run, CopyWorker& worker, const std::string& source_index_name,
                       const DestinationIndex& destination, DocumentTransform data_transform,
                       std::future<std::string>* created_ahead) {
  if (worker.stop.stopped()) worker.stop.rethrow();
  long long documents = count(worker.source, source_index_name);
  std::string line =
      "Migrating " + std::to_string(documents) + " documents from " + source_index_name + " to " + destination.name;
  const size_t writer_count = writers_per_copy(worker.copies_at_once);
  if (writer_count > 1 && !worker.second_destination) worker.second_destination = run.make_destination();
  ElasticClient* writers[k_writers_per_copy] = {&worker.destination, worker.second_destination.get()};
  // Before the scan opens: whatever the source gains from here on changes
  // the signature a catch-up compares with this one.
  WrittenCopy written{
      destination.name, {}, source_signature(worker.source, source_index_name), 0, std::chrono::steady_clock::now()};
  written.final_settings = {replicas_of(destination.settings), run.replica_notice.get()};
  CheckedWrites writes(run.bulk, writers, written, source_index_name);
  CopyEnds ends{[&](const HitVisitor& visit) { run.scan(worker.source, source_index_name, visit); },
                [&](size_t writer, const std::vector<DocumentBody>& batch) { writes.write(writer, batch); },
                writer_count};
  auto create = [&] {
    written.created_uuid =
        created_ahead ? created_ahead->get() : create_destination_index(worker.destination, destination);
  };
  if (worker.family) {
    worker.family->announce(line);
    create();
    written.sent =
        copy_with_family_display(ends, source_index_name, data_transform, run.batch_size, *worker.family, worker.stop);
    worker.family->written();
    return written;
  }
  std::cout << line << std::endl;
  ProgressDisplay display(documents, own_display_setup(destination.name, worker.place));
  create();
  written.sent = copy_with_own_display(ends, source_index_name, data_transform, run.batch_size, display, worker.stop);
  display.close();
  return written;
}

long long finish_copy(ElasticClient& es_destination, FamilyProgress* family, const WrittenCopy& copy) {
  verify_copy(es_destination, copy.index, copy.created_uuid, copy.sent);
  add_replicas(es_destination, copy.index, copy.final_settings);
  // The caller records the copy next: only while the run still holds the
  // destination.
  check_fence(es_destination);
  if (family) family->finished(copy.index, copy.sent, std::chrono::steady_clock::now() - copy.started);
  return copy.sent;
}
