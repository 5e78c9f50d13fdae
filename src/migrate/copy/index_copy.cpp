#include "migrate/copy/index_copy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json_util.h"
#include "migrate/copy/batch_queue.h"
#include "migrate/copy/shard_scrolls.h"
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
  std::atomic<long long> sent{0};
  auto write_batches = [&](size_t writer) {
    try {
      while (auto batch = queue.pop()) {
        ends.write(writer, *batch);
        sent += static_cast<long long>(batch->size());
        shed_large_buffers(*batch);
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
// connection, and at most every k_index_check_interval first asks the
// destination index's uuid (one small request).
class CheckedWrites {
 public:
  CheckedWrites(BulkOperation bulk, ElasticClient* const* writers, const WrittenCopy& written,
                const std::string& source_index)
      : m_bulk(bulk), m_writers(writers), m_written(written), m_target{written.index, source_index} {
    m_checked.fill(std::chrono::steady_clock::now());
  }

  void write(size_t writer, const std::vector<DocumentBody>& batch) {
    auto now = std::chrono::steady_clock::now();
    if (now - m_checked[writer] >= k_index_check_interval) {
      check_same_index(*m_writers[writer], m_written);
      m_checked[writer] = now;
    }
    try {
      m_bulk(*m_writers[writer], batch, m_target);
    } catch (const RunFailure& failure) {
      // A bulk that meets its index while it is deleted is refused for the
      // index's absence: what happened is that the index was replaced.
      if (std::string_view(failure.what()).find("index_not_found_exception") != std::string_view::npos)
        check_same_index(*m_writers[writer], m_written);
      throw;
    }
  }

 private:
  BulkOperation m_bulk;
  ElasticClient* const* m_writers;
  const WrittenCopy& m_written;
  BulkTarget m_target;
  std::array<std::chrono::steady_clock::time_point, k_writers_per_copy> m_checked;  // one per writer, its own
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
  return {index_uuid(es_destination, destination.name), replicas_of(destination.settings)};
}

WrittenCopy write_copy(const CopyRun& run, CopyWorker& worker, const CopyOrder& order) {
  if (worker.stop.stopped()) worker.stop.rethrow();
  const std::string& source_index = order.source_index;
  long long documents = count(worker.source, source_index);
  const size_t writer_count = writers_per_copy(worker.copies_at_once);
  if (writer_count > 1 && !worker.second_destination) worker.second_destination = run.make_destination();
  ElasticClient* writers[k_writers_per_copy] = {&worker.destination, worker.second_destination.get()};
  // Before the scan opens: whatever the source gains from here on changes
  // the signature a catch-up compares with this one.
  WrittenCopy written{
      order.destination_index, {}, source_signature(worker.source, source_index), 0, std::chrono::steady_clock::now()};
  CheckedWrites writes(run.bulk, writers, written, source_index);
  CopyEnds ends{source_read_end(run, worker, source_index, documents),
                [&](size_t writer, const std::vector<DocumentBody>& batch) { writes.write(writer, batch); },
                writer_count};
  CopyDisplay& display = worker.display;
  display.announce({source_index, order.destination_index, documents});
  // A bulk whose answer is lost stops this copy alone: it may begin again.
  StopSignal copy_stop(worker.stop);
  try {
    CreatedIndex created = order.create();
    written.created_uuid = created.uuid;
    written.replicas = created.replicas;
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
