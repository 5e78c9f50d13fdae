#include "migrate/copy/shard_scrolls.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "client/scan_page_size.h"
#include "json_util.h"
#include "migrate/copy/index_copy.h"
#include "run_failure.h"

bool read_ahead(long long documents) { return documents > static_cast<long long>(k_max_scan_page_documents); }

ScrollShards plan_scrolls(const ScrollNeeds& needs) {
  const size_t copies = needs.copies_at_once;
  size_t share = copies < 1 ? k_scrolls_per_run : (k_scrolls_per_run + copies - 1) / copies;
  size_t scrolls = needs.shards < 2 ? 1 : std::min(static_cast<size_t>(needs.shards), share);
  if (scrolls == 1) return {{}};
  ScrollShards plan(scrolls);
  for (long long shard = 0; shard < needs.shards; ++shard)
    plan[static_cast<size_t>(shard) % scrolls].push_back(static_cast<int>(shard));
  return plan;
}

namespace {

// The hits of one page of one scan (or of part of it, for a large page),
// copied out of the page's text, which the scan reuses for its next page.
class Chunk {
 public:
  void add(const Hit& hit) {
    m_hits.push_back({m_text.size(), hit.id.size(), hit.source.size(), hit.non_finite});
    m_text.append(hit.id);
    m_text.append(hit.source);
  }
  bool empty() const { return m_hits.empty(); }
  size_t bytes() const { return m_text.size(); }
  void visit(const HitVisitor& visit) const {
    std::string_view text(m_text);
    for (const auto& at : m_hits)
      visit({text.substr(at.start + at.id_size, at.source_size), text.substr(at.start, at.id_size), at.non_finite});
  }

 private:
  struct Place {
    size_t start, id_size, source_size;
    bool non_finite;
  };
  std::string m_text;
  std::vector<Place> m_hits;
};

// A chunk is handed over at every page's end, or once it holds this much: a
// page larger than its share of the page budget (its size is only an
// estimate) must not make one buffer grow with it.
constexpr size_t k_chunk_bytes = size_t(4) << 20;

// Thrown through a scan when the read has ended elsewhere: the failure that
// ended it, if any, is already kept.
struct ReadEnded {};

// Chunks waiting beyond one per scan: each scan asks for its next page while
// the reader copies one of its pages, and a slower scan's turn is not held up.
constexpr size_t k_chunks_waiting = 1;

// Chunks from the scans' threads to the reader, a few at most waiting. The
// mutex guards every member; no other lock is taken while it is held.
class ChunkQueue {
 public:
  explicit ChunkQueue(size_t scans) : m_capacity(scans + k_chunks_waiting), m_running(scans) {}

  // False once the read has ended: the scan stops.
  bool push(Chunk chunk) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ended || m_waiting.size() < m_capacity; });
    if (m_ended) return false;
    m_waiting.push_back(std::move(chunk));
    m_changed.notify_all();
    return true;
  }

  // Nothing once every scan is done and nothing waits, or the read has ended.
  std::optional<Chunk> pop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ended || !m_waiting.empty() || m_running == 0; });
    if (m_ended || m_waiting.empty()) return std::nullopt;
    Chunk chunk = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_changed.notify_all();
    return chunk;
  }

  void scan_done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    m_changed.notify_all();
  }

  // Ends the read; the first failure is the one thrown.
  void end(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failure) m_failure = std::move(failure);
    m_ended = true;
    m_waiting.clear();
    m_changed.notify_all();
  }

  void rethrow() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failure) std::rethrow_exception(m_failure);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Chunk> m_waiting;
  size_t m_capacity;
  size_t m_running;
  bool m_ended = false;
  std::exception_ptr m_failure;
};

void run_scan(const ShardScrolls::Scan& scan, size_t k, ChunkQueue& queue) {
  try {
    Chunk chunk;
    auto hand_over = [&] {
      if (chunk.empty()) return;
      if (!queue.push(std::move(chunk))) throw ReadEnded{};
      chunk = Chunk();
    };
    scan(
        k,
        [&](const Hit& hit) {
          chunk.add(hit);
          if (chunk.bytes() >= k_chunk_bytes) hand_over();
        },
        hand_over);
    hand_over();
  } catch (const ReadEnded&) {
  } catch (...) {
    queue.end(std::current_exception());
  }
  queue.scan_done();
}

}  // namespace

void ShardScrolls::read(const HitVisitor& visit) const {
  ChunkQueue queue(m_scans);
  std::vector<std::thread> threads;
  try {
    for (size_t k = 0; k < m_scans; ++k) threads.emplace_back(run_scan, std::cref(m_scan), k, std::ref(queue));
    while (auto chunk = queue.pop()) chunk->visit(visit);
  } catch (...) {
    queue.end(std::current_exception());
  }
  // Scans whose threads could not start never began: nothing of theirs to wait for.
  for (size_t k = threads.size(); k < m_scans; ++k) queue.scan_done();
  queue.end(nullptr);
  for (auto& thread : threads) thread.join();
  queue.rethrow();
}

namespace {

long long shard_count(ElasticClient& es_source, const std::string& index) {
  std::string context = "get_settings response";
  rapidjson::Document response = get_settings(es_source, index);
  const auto& value =
      json_member(index_settings_of(response, index, context), "number_of_shards", context + " of " + index);
  std::string text = value.IsString() ? value.GetString() : json_value_text(value);
  char* end = nullptr;
  long long shards = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || shards < 1)
    throw RunFailure("The settings of index " + index +
                     " hold a number_of_shards that is not a whole number: " + to_json(value));
  return shards;
}

// The connection of each scroll: the worker's own first, then those it keeps.
std::vector<ElasticClient*> scroll_sources(const CopyRun& run, CopyWorker& worker, size_t scrolls) {
  while (worker.more_sources.size() + 1 < scrolls) worker.more_sources.push_back(run.make_source());
  std::vector<ElasticClient*> sources{&worker.source};
  for (size_t k = 1; k < scrolls; ++k) sources.push_back(worker.more_sources[k - 1].get());
  return sources;
}

}  // namespace

std::function<void(const HitVisitor&)> source_read_end(const CopyRun& run, CopyWorker& worker,
                                                       const std::string& source_index, const SourceLook& look) {
  const std::optional<size_t> bytes = look.document_bytes;
  if (!read_ahead(look.documents)) {
    if (!bytes)
      return [&run, &worker, source_index](const HitVisitor& visit) { run.scan(worker.source, source_index, visit); };
    return [&worker, source_index, bytes](const HitVisitor& visit) {
      scan_shards(worker.source, {source_index, {}, 1, nullptr, bytes}, visit);
    };
  }
  ScrollShards plan = plan_scrolls({shard_count(worker.source, source_index), worker.copies_at_once});
  std::vector<ElasticClient*> sources = scroll_sources(run, worker, plan.size());
  return [plan, sources, source_index, bytes](const HitVisitor& visit) {
    ShardScrolls scrolls(
        [&](size_t k, const HitVisitor& visit_hit, const std::function<void()>& page_read) {
          scan_shards(*sources[k], {source_index, plan[k], plan.size(), page_read, bytes}, visit_hit);
        },
        plan.size());
    scrolls.read(visit);
  };
}
