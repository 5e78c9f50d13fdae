#include "migrate/copy/index_copy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json_util.h"
#include "migrate/copy/batch_queue.h"
#include "migrate/copy/shard_scrolls.h"
#include "migrate/copy/write_gate.h"
#include "migrate/records/source_signature.h"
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
// enough to keep memory flat; a large document waits for none, in the reader.
constexpr QueueCapacity k_batches_waiting{2, k_batch_bytes};

// A recycled body keeps a buffer up to this size: one large document must
// not leave every slot it passed through holding megabytes.
constexpr size_t k_kept_body_capacity = size_t(1) << 20;

// A written batch goes back to the reader without the buffers of its large
// documents, which would otherwise wait there, unused, until it is filled
// again.
void shed_large_buffers(BatchQueue::Batch& batch) {
  for (auto& body : batch)
    // Swapped, not assigned: a string assigned an empty one keeps its buffer.
    if (body.json.capacity() > k_kept_body_capacity) std::string().swap(body.json);
}

// Copies `text` into `body`, whose buffer grows to the text's size and no
// more: grown by assignment, a reused buffer doubles, and every slot of the
// batches would in time hold twice its document.
void fit(std::string& body, std::string_view text) {
  if (text.size() > body.capacity()) {
    std::string().swap(body);
    body.reserve(text.size());
  }
  body.assign(text);
}

void read_batches(const CopyEnds& ends, const DocumentFlow& flow, size_t limit, BatchQueue& queue,
                  const StopSignal& stop) {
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
    fit(incoming.json, hit.source);
    incoming.source_id.assign(hit.id);
    incoming.non_finite = hit.non_finite;
    transform(flow.transform, incoming, flow.source_index);
    if (used == limit || (used > 0 && bytes + incoming.json.size() > k_batch_bytes)) hand_over();
    bytes += incoming.json.size();
    if (used < batch.size()) std::swap(batch[used], incoming);
    else batch.push_back(std::move(incoming));
    ++used;
    flow.on_read();
    // A batch full by its bytes goes at once, before the next page is read:
    // held until the next document came, a large one would be held beside it.
    if (bytes >= k_batch_bytes) hand_over();
  });
  if (used > 0) hand_over();
}

}  // namespace

namespace {

// The bytes a batch holds in flight: its bodies, and the request built from
// them as it is sent.
size_t bytes_in_flight(const std::vector<DocumentBody>& batch) {
  size_t bytes = 0;
  for (const DocumentBody& body : batch) bytes += body.json.size();
  return 2 * bytes;
}

// The writers of one copy, each a thread of its own, taking turns at the
// gate to send the batches of the queue.
class Writers {
 public:
  Writers(const CopyEnds& ends, BatchQueue& queue, StopSignal& stop)
      : m_ends(ends), m_queue(queue), m_stop(stop), m_gate(ends.bounds, stop, ends.in_flight) {}
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  ~Writers() { join(); }

  // Starts writers as the limit grows, until no batch is left or the run
  // stops; then waits for them.
  void run() {
    try {
      while (m_threads.size() < std::max<size_t>(m_ends.bounds.most, 1) && m_gate.wants_writer(m_threads.size()))
        m_threads.emplace_back([this, writer = m_threads.size()] { write_batches(writer); });
    } catch (...) {
      m_stop.fail(std::current_exception());
    }
    join();
  }

  long long sent() const { return m_sent; }

 private:
  void join() {
    for (auto& thread : m_threads)
      if (thread.joinable()) thread.join();
  }

  void write_batches(size_t writer) {
    try {
      while (m_gate.take_turn() && send_one(writer)) {
      }
    } catch (...) {
      m_stop.fail(std::current_exception());
    }
  }

  // Sends the next batch with the turn taken; false when none is left or
  // the run stopped.
  bool send_one(size_t writer) {
    std::optional<BatchQueue::Batch> batch = m_queue.pop();
    if (!batch) {
      m_gate.give_back(0);
      m_gate.close();
      return false;
    }
    const size_t bytes = bytes_in_flight(*batch);
    const size_t sending = m_gate.hold(bytes);
    if (sending == 0) {
      m_gate.give_back(0);
      return false;
    }
    try {
      auto began = std::chrono::steady_clock::now();
      WriteResult result = m_ends.write(writer, *batch);
      auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
      if (result.round_trip.count() > 0) m_gate.round_trip(result.round_trip);
      m_sent += static_cast<long long>(batch->size());
      m_gate.answered({static_cast<long long>(batch->size()), static_cast<long long>(bytes), took - result.checked,
                       result.answer, sending});
    } catch (...) {
      m_gate.give_back(bytes);
      throw;
    }
    shed_large_buffers(*batch);
    m_queue.recycle(std::move(*batch));
    return true;
  }

  const CopyEnds& m_ends;
  BatchQueue& m_queue;
  StopSignal& m_stop;
  WriteGate m_gate;
  std::vector<std::thread> m_threads;  // writer k is m_threads[k]
  std::atomic<long long> m_sent{0};
};

}  // namespace

ConcurrencyBounds write_bounds(size_t copies_at_once) {
  return share_of({k_write_memory_budget, 0, 1, k_most_writers_per_copy}, copies_at_once);
}

long long copy_documents(const CopyEnds& ends, const DocumentFlow& flow, StopSignal& stop) {
  const size_t limit = flow.batch_size < 1 ? 1 : static_cast<size_t>(flow.batch_size);
  BatchQueue queue(k_batches_waiting, stop);
  std::thread reader([&] {
    try {
      read_batches(ends, flow, limit, queue, stop);
    } catch (const Stopped&) {
    } catch (...) {
      stop.fail(std::current_exception());
    }
    queue.finish();
  });
  long long sent = 0;
  {
    Writers writers(ends, queue, stop);
    writers.run();
    sent = writers.sent();
  }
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
    if (!index_exists(es_destination, index_name)) return "";
    // It was there again at the second look: deleted and created again in
    // between, or the first answer failed for another reason; asked once more,
    // its uuid tells which, and a failure now is the real one.
    return index_uuid(es_destination, index_name);
  }
}

// Fails unless the destination index still has the uuid it was created with.
void check_same_index(ElasticClient& es_destination, const WrittenCopy& copy) {
  std::string uuid = current_uuid(es_destination, copy.index);
  if (uuid == copy.created_uuid) return;
  throw RunFailure("The " + where(es_destination, copy.index) + " is no longer the index this run created (uuid " +
                   copy.created_uuid + ", now " + (uuid.empty() ? "none" : uuid) + "): it was deleted" +
                   (uuid.empty() ? "" : " and created again") + " during the copy" + k_copy_incomplete);
}

// How often each writer of a copy makes sure, between two batches, that the
// destination index is still the one the copy created: a bulk request into an
// index deleted meanwhile creates it afresh, and a copy that went on writing
// would fill an index that is no longer its own until its final check.
constexpr auto k_index_check_interval = std::chrono::seconds(2);

// The write end of one copy: each writer sends its batches over its own
// connection, made when it first sends, and first asks the destination
// index's uuid (one small request, whose time is the round trip the copy's
// floor comes from), then again at most every k_index_check_interval.
class CheckedWrites {
 public:
  CheckedWrites(const CopyRun& run, CopyWorker& worker, const WrittenCopy& written, const std::string& source_index)
      : m_run(run), m_worker(worker), m_written(written), m_target{written.index, source_index} {
    // Each slot is touched by its own writer only, so none may move.
    const size_t most = std::max<size_t>(write_bounds(worker.copies_at_once).most, 1);
    if (m_worker.more_destinations.size() < most - 1) m_worker.more_destinations.resize(most - 1);
    m_checked.resize(most);
  }

  // The index was created, and its uuid read, at `created.seen`: the first
  // writer's first bulk counts that read as its check.
  void created(const CreatedIndex& created) {
    m_checked[0] = created.seen;
    m_creation_round_trip = created.seen_took;
  }

  WriteResult write(size_t writer, const std::vector<DocumentBody>& batch) {
    ElasticClient& destination = connection(writer);
    WriteResult result;
    auto now = std::chrono::steady_clock::now();
    if (m_checked[writer] == Clock::time_point() || now - m_checked[writer] >= k_index_check_interval) {
      check_same_index(destination, m_written);
      m_checked[writer] = std::chrono::steady_clock::now();
      result.checked = std::chrono::duration_cast<std::chrono::microseconds>(m_checked[writer] - now);
      result.round_trip = result.checked;
    } else if (writer == 0) {
      result.round_trip = std::exchange(m_creation_round_trip, {});
    }
    try {
      if (m_run.bulk(destination, batch, m_target).overload_answers > 0) result.answer = BulkAnswer::pressure;
    } catch (const RunFailure& failure) {
      // A bulk that meets its index while it is deleted is refused for the
      // index's absence: what happened is that the index was replaced.
      if (std::string_view(failure.what()).find("index_not_found_exception") != std::string_view::npos)
        check_same_index(destination, m_written);
      throw;
    }
    return result;
  }

 private:
  using Clock = std::chrono::steady_clock;

  ElasticClient& connection(size_t writer) {
    if (writer == 0) return m_worker.destination;
    std::unique_ptr<ElasticClient>& slot = m_worker.more_destinations.at(writer - 1);
    if (!slot) slot = m_run.make_destination();
    return *slot;
  }

  const CopyRun& m_run;
  CopyWorker& m_worker;
  const WrittenCopy& m_written;
  BulkTarget m_target;
  std::vector<Clock::time_point> m_checked;            // one per writer, its own; none yet: the epoch
  std::chrono::microseconds m_creation_round_trip{0};  // told to the first writer's first write
};

}  // namespace

void verify_copy(ElasticClient& es_destination, const WrittenCopy& copy) {
  check_same_index(es_destination, copy);
  refresh(es_destination, copy.index);
  long long found = count(es_destination, copy.index);
  if (found != copy.sent)
    throw RunFailure("The " + where(es_destination, copy.index) + " holds " + std::to_string(found) +
                     " documents after the copy, but " + std::to_string(copy.sent) + " were sent" + k_copy_incomplete);
}

void discard_copy(ElasticClient& es_destination, const WrittenCopy& copy) {
  check_same_index(es_destination, copy);
  // Another actor could replace the index between the look and the deletion
  // (Elasticsearch deletes by name only); the lease keeps other runs out,
  // and the window is one request wide.
  delete_index(es_destination, std::vector<std::string>{copy.index});
}

const rapidjson::Value& index_settings_of(const rapidjson::Value& response, const std::string& index_name,
                                          const std::string& context) {
  const auto& entry = json_member(response, index_name, context);
  return json_member(json_member(entry, "settings", context + " of " + index_name), "index",
                     context + " of " + index_name);
}

rapidjson::Document target_settings(const rapidjson::Value& source_index_settings, const ShardOverrides& overrides,
                                    const std::string& context) {
  rapidjson::Document settings(rapidjson::kObjectType);
  auto& allocator = settings.GetAllocator();
  auto add = [&](const char* name, std::optional<long long> override_value) {
    rapidjson::Value value;
    if (override_value) value.SetInt64(*override_value);
    else value.CopyFrom(json_member(source_index_settings, name, context), allocator);
    settings.AddMember(rapidjson::StringRef(name), value, allocator);
  };
  add("number_of_replicas", overrides.number_of_replicas);
  add("number_of_shards", overrides.number_of_shards);
  return settings;
}

rapidjson::Document destination_settings(ElasticClient& es_source, const std::string& source_index_name,
                                         const ShardOverrides& overrides) {
  std::string context = "get_settings response";
  rapidjson::Document response = get_settings(es_source, source_index_name);
  return target_settings(index_settings_of(response, source_index_name, context), overrides,
                         context + " of " + source_index_name);
}

CreatedIndex create_destination_index(ElasticClient& es_destination, const DestinationIndex& destination) {
  create_index(es_destination, destination.name, destination.mapping, destination.aliases, destination.settings);
  const auto asked = std::chrono::steady_clock::now();
  CreatedIndex created{index_uuid(es_destination, destination.name), replicas_of(destination.settings)};
  created.seen = std::chrono::steady_clock::now();
  created.seen_took = std::chrono::duration_cast<std::chrono::microseconds>(created.seen - asked);
  return created;
}

SourceLook look_at_source(ElasticClient& es_source, const std::string& source_index, bool pages) {
  SourceLook look;
  look.taken = std::chrono::steady_clock::now();
  look.documents = count(es_source, source_index);
  look.signature = source_signature(es_source, source_index);
  if (pages) look.document_bytes = document_bytes(es_source, source_index);
  return look;
}

bool look_stands(const std::optional<SourceLook>& look, std::chrono::steady_clock::time_point now) {
  return look && look->taken <= now && now - look->taken <= k_look_ahead_lasts;
}

WrittenCopy write_copy(const CopyRun& run, CopyWorker& worker, const CopyOrder& order) {
  if (worker.stop.stopped()) worker.stop.rethrow();
  const std::string& source_index = order.source_index;
  // Before the scan opens: whatever the source gains from here on changes
  // the signature a catch-up compares with this one.
  const SourceLook look = look_stands(order.look, std::chrono::steady_clock::now())
                              ? *order.look
                              : look_at_source(worker.source, source_index);
  const long long documents = look.documents;
  WrittenCopy written{order.destination_index, {}, look.signature, 0, std::chrono::steady_clock::now()};
  CheckedWrites writes(run, worker, written, source_index);
  CopyDisplay& display = worker.display;
  CopyEnds ends{source_read_end(run, worker, source_index, look),
                [&](size_t writer, const std::vector<DocumentBody>& batch) { return writes.write(writer, batch); },
                write_bounds(worker.copies_at_once), [&](size_t requests) { display.in_flight(requests); }};
  display.announce({source_index, order.destination_index, documents});
  // A bulk whose answer is lost stops this copy alone: it may begin again.
  StopSignal copy_stop(worker.stop);
  try {
    CreatedIndex created = order.create();
    written.created_uuid = created.uuid;
    written.replicas = created.replicas;
    writes.created(created);
    written.sent =
        copy_documents(ends, {source_index, order.transform, run.batch_size, [&] { display.progress(); }}, copy_stop);
  } catch (...) {
    display.stopped();
    throw;
  }
  display.written();
  return written;
}

long long finish_copy(ElasticClient& es_destination, CopyDisplay& display, const WrittenCopy& copy,
                      ReplicaNotice& notice) {
  verify_copy(es_destination, copy);
  await_replicas(es_destination, copy.index, copy.replicas, notice);
  // The caller records the copy next: only while the run still holds the
  // destination.
  check_fence(es_destination);
  display.verified(copy.index, copy.sent, std::chrono::steady_clock::now() - copy.started);
  return copy.sent;
}
