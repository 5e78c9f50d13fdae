#include "migrate/copy/family_copy.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "json_util.h"
#include "migrate/copy/copy_display.h"
#include "migrate/copy/index_claims.h"
#include "migrate/copy/recopy.h"
#include "migrate/records/signature_file.h"

namespace {

long long sum_of(const std::vector<long long>& counts) {
  long long total = 0;
  for (long long n : counts) total += n;
  return total;
}

// Verifies written copies and records them in the order they were written,
// each over a connection of its own, while the copy thread goes on with the
// next index: a refresh and a count take the destination tens of
// milliseconds, and the replicas a verified index then gets take it seconds
// to allocate, which the next copies would otherwise wait for. A failed
// verification stops the run, the copy under way included, and no copy
// written after it is recorded.
class Recorder {
 public:
  // Copies verified or awaiting their replicas at once, at most.
  static constexpr size_t k_at_once = 4;

  Recorder(FamilyCopy& family, CopyWorker& worker) : m_family(family), m_worker(worker) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() { settle(); }

  void record(const std::string& source_name, WrittenCopy written) {
    if (m_pending.size() >= k_at_once) settle_oldest();
    ElasticClient& destination = connection(m_begun++ % k_at_once);
    std::shared_future<bool> before = m_pending.empty() ? std::shared_future<bool>() : m_pending.back();
    m_pending.push_back(
        std::async(std::launch::async, [this, &destination, before, source_name, written = std::move(written)] {
          return finish(destination, before, source_name, written);
        }).share());
  }

  // Waits for the copies being verified; throws when one of them, or
  // anything else, stopped the run.
  void finish() {
    settle();
    if (m_worker.stop.stopped()) m_worker.stop.rethrow();
  }

  void settle() {
    while (!m_pending.empty()) settle_oldest();
  }

 private:
  void settle_oldest() {
    m_pending.front().wait();
    m_pending.pop_front();
  }

  ElasticClient& connection(size_t slot) {
    if (m_destinations.size() <= slot) m_destinations.resize(slot + 1);
    if (!m_destinations[slot]) m_destinations[slot] = m_family.run().make_destination();
    return *m_destinations[slot];
  }

  // Whether the copy was recorded. A copy is recorded only once the one
  // written before it was: a failure stops the records of the copies written
  // after it, never of one verified before it, however late that one's
  // verification ends.
  bool finish(ElasticClient& destination, const std::shared_future<bool>& before, const std::string& source_name,
              const WrittenCopy& written) {
    try {
      long long documents = m_family.ends().finish(destination, m_worker.display, written);
      if (before.valid() && !before.get()) return false;
      std::lock_guard<std::mutex> lock(m_family.recording());
      // The copies before it may have taken long to record: only while the
      // run still holds the destination.
      check_fence(destination);
      // The signature first: a record never lacks the signature its
      // catch-up compares.
      SignatureFile::record(no_transform(source_name), written.source_signature);
      m_family.progress().record(no_transform(source_name));
      m_family.run().tally.copied(source_name, documents, written.source_signature);
      return true;
    } catch (...) {
      m_worker.stop.fail(std::current_exception());
      return false;
    }
  }

  FamilyCopy& m_family;
  CopyWorker& m_worker;
  std::vector<std::unique_ptr<ElasticClient>> m_destinations;  // slot i serves every k_at_once-th copy
  std::deque<std::shared_future<bool>> m_pending;              // in the order the copies were written
  size_t m_begun = 0;
};

// An index created ahead whose copy never began goes again when the run
// fails, so the next run asks about the index under way only. Its creation
// may itself have failed: nothing to remove then. One that cannot be removed
// (after Ctrl-C no new request goes out) is named with the copies under
// way, for the next run's question.
void remove_unbegun(std::future<CreatedIndex>& created, ElasticClient& es_destination, const std::string& name,
                    FamilyCopy& family) {
  // A creation that failed may still have made the index (Ctrl-C cuts short
  // the read of its uuid, never the creation itself): remove it all the same.
  try {
    created.get();
  } catch (...) {
  }
  try {
    family.ends().remove(es_destination, name);
  } catch (...) {
    family.run().tally.started(name);
  }
}

// What one copy thread does with a family: copies, in turn, the indices that
// the claims hand it (nothing left: none), recording each once verified.
// Creating an index takes the destination a while, so when no other thread
// could take it, the next one is claimed and created while the copy before
// it runs, over connections of its own: one copy follows another at once. A
// run that fails removes that next index again (its copy never began); one
// killed outright leaves it created, empty and unrecorded, and the next run
// offers it for deletion with the one under way.
class ClaimedCopies {
 public:
  ClaimedCopies(FamilyCopy& family, CopyWorker& worker, IndexClaims& claims, const std::vector<std::string>& to_migrate)
      : m_family(family), m_worker(worker), m_claims(claims), m_to_migrate(to_migrate), m_recorder(family, worker) {}

  void copy() {
    std::optional<size_t> current = m_claims.take();
    try {
      while (current) {
        // The connections ahead serve one creation at a time.
        if (m_created.valid()) m_created.wait();
        m_next = m_claims.take_ahead();
        if (m_next) create_ahead(*m_next);
        m_worker.copies_at_once = m_claims.copies_at_once();
        const std::string& source_name = m_to_migrate[*current];
        WrittenCopy written = write(source_name);
        m_claims.written(m_next.has_value());
        m_recorder.record(source_name, std::move(written));
        current = m_next ? m_next : m_claims.take();
        m_created = std::exchange(m_next_created, {});
        m_look = std::exchange(m_next_look, {});
      }
      m_recorder.finish();
    } catch (...) {
      m_recorder.settle();
      if (m_next_created.valid()) remove_unbegun(m_next_created, *m_ahead_destination, m_to_migrate[*m_next], m_family);
      throw;
    }
  }

 private:
  // Begins the look at the index claimed ahead and the creation of its copy,
  // on a thread of its own: a family of small indices behind a long round
  // trip is then bound by the round trips of the copies alone. A look that
  // fails is left to the copy, which looks again and fails where a copy does.
  void create_ahead(size_t index) {
    if (!m_ahead_source) {
      m_ahead_source = m_family.run().make_source();
      m_ahead_destination = m_family.run().make_destination();
    }
    auto look = std::make_shared<std::promise<std::optional<SourceLook>>>();
    m_next_look = look->get_future();
    m_next_created = std::async(std::launch::async, [this, look, &source_name = m_to_migrate[index]] {
      std::future<void> looking;
      try {
        auto create = m_family.ends().creation({*m_ahead_source, *m_ahead_destination}, source_name);
        // The source connection is free while the destination creates the
        // index: the look takes it meanwhile.
        looking =
            std::async(std::launch::async, [this, look, &source_name] { look->set_value(look_ahead(source_name)); });
        CreatedIndex created = create();
        looking.wait();
        return created;
      } catch (...) {
        if (!looking.valid()) look->set_value(std::nullopt);
        throw;
      }
    });
  }

  std::optional<SourceLook> look_ahead(const std::string& source_name) {
    if (!m_family.ends().look || m_worker.stop.stopped()) return std::nullopt;
    try {
      return m_family.ends().look(*m_ahead_source, source_name);
    } catch (...) {
      return std::nullopt;
    }
  }

  // The copy of one index, into the index created ahead for it when there
  // is one.
  WrittenCopy write(const std::string& source_name) {
    std::function<CreatedIndex()> create;
    std::optional<SourceLook> look;
    if (m_created.valid()) {
      create = [this] { return m_created.get(); };
      look = m_look.get();
    } else {
      create = m_family.ends().creation({m_worker.source, m_worker.destination}, source_name);
    }
    m_family.run().tally.started(source_name);
    CopyAttempts attempts{[this](const CopyOrder& order) { return m_family.ends().write(m_worker, order); },
                          [this, &source_name] {
                            return m_family.ends().creation({m_worker.source, m_worker.destination}, source_name);
                          },
                          [this](const WrittenCopy& failed) { m_family.ends().discard(m_worker.destination, failed); }};
    return write_with_recopies(
        attempts, {source_name, no_transform(source_name), m_family.family().data_transform, create, std::move(look)},
        m_worker.stop);
  }

  FamilyCopy& m_family;
  CopyWorker& m_worker;
  IndexClaims& m_claims;
  const std::vector<std::string>& m_to_migrate;
  // The connections that create an index ahead, made at the first such
  // creation.
  std::unique_ptr<ElasticClient> m_ahead_source;
  std::unique_ptr<ElasticClient> m_ahead_destination;
  std::future<CreatedIndex> m_created;            // of the index about to be copied, when created ahead
  std::future<std::optional<SourceLook>> m_look;  // and the look at its source taken ahead
  std::optional<size_t> m_next;                   // claimed ahead
  std::future<CreatedIndex> m_next_created;       // its creation
  std::future<std::optional<SourceLook>> m_next_look;
  Recorder m_recorder;
};

}  // namespace

std::vector<long long> family_counts(const CopyRun& run, const std::vector<std::string>& indices) {
  std::vector<long long> counts(indices.size());
  std::atomic<size_t> next{0};
  StopSignal stop;
  auto read = [&](ElasticClient& es) {
    try {
      for (size_t i = next++; i < indices.size() && !stop.stopped(); i = next++) counts[i] = count(es, indices[i]);
    } catch (...) {
      stop.fail(std::current_exception());
    }
  };
  const size_t readers = std::clamp<size_t>(indices.size() / k_counts_per_reader, 1, k_count_readers);
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < readers; ++k)
    helpers.emplace_back([&] {
      try {
        std::unique_ptr<ElasticClient> es = run.make_source();
        read(*es);
      } catch (...) {
        stop.fail(std::current_exception());
      }
    });
  read(run.source);
  for (auto& helper : helpers) helper.join();
  stop.rethrow();
  return counts;
}

FamilyCopy::FamilyCopy(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source,
                       ProgressFile& progress)
    : FamilyCopy(run, family, progress, server_ends(run, family, source)) {}

FamilyCopy::FamilyCopy(const CopyRun& run, const TimeSeriesFamily& family, ProgressFile& progress, FamilyCopyEnds ends)
    : m_run(run), m_family(family), m_progress(progress), m_ends(std::move(ends)) {}

// A copy's index gets its source's aliases; its settings are read before its
// copy is announced, so that a source that cannot answer fails no copy under
// way.
FamilyCopyEnds FamilyCopy::server_ends(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source) {
  auto creation = [&family, &source](const CopyConnections& connections,
                                     const std::string& source_name) -> std::function<CreatedIndex()> {
    auto settings =
        std::make_shared<rapidjson::Document>(destination_settings(connections.source, source_name, family.overrides));
    return [&family, &source, &es_destination = connections.destination, settings, source_name] {
      const auto& aliases =
          json_member(source.listing[source_name.c_str()], "aliases", "get_alias response for " + source_name);
      return create_destination_index(es_destination, {no_transform(source_name), family.mapping, aliases, *settings});
    };
  };
  return {
      creation,
      [&run](CopyWorker& worker, const CopyOrder& order) { return write_copy(run, worker, order); },
      [&run](ElasticClient& destination, CopyDisplay& display, const WrittenCopy& copy) {
        return finish_copy(destination, display, copy, *run.replica_notice);
      },
      [](ElasticClient& destination, const std::string& index) {
        delete_index(destination, std::vector<std::string>{index});
      },
      discard_copy,
      [](ElasticClient& source, const std::string& source_name) { return look_at_source(source, source_name, true); }};
}

void FamilyCopy::copy(const std::vector<std::string>& to_migrate) {
  if (m_run.jobs > 1 && !to_migrate.empty()) side_by_side(to_migrate);
  else one_at_a_time(to_migrate);
}

// One index after the other, in name order, each on its own display; the
// family's counts are read up front so that each display can tell the
// family's totals.
void FamilyCopy::one_at_a_time(const std::vector<std::string>& to_migrate) {
  OwnCopyDisplay display(family_counts(m_run, to_migrate));
  CopyWorker worker{m_run.source, m_run.destination, m_stop, display};
  IndexClaims claims({to_migrate.size(), 1}, m_stop);
  ClaimedCopies(*this, worker, claims, to_migrate).copy();
}

// Up to `jobs` copies at once on the family's display, each on a thread with
// its own connections (the first on the run's own).
void FamilyCopy::side_by_side(const std::vector<std::string>& to_migrate) {
  FamilyProgress display({sum_of(family_counts(m_run, to_migrate)), to_migrate.size()}, m_family.index_name);
  size_t threads = std::min<size_t>(static_cast<size_t>(m_run.jobs), to_migrate.size());
  IndexClaims claims({to_migrate.size(), threads}, m_stop);
  auto work = [&](ElasticClient& es_source, ElasticClient& es_destination) {
    FamilyCopyDisplay own(display);
    CopyWorker worker{es_source, es_destination, m_stop, own};
    ClaimedCopies(*this, worker, claims, to_migrate).copy();
  };
  auto guarded = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      m_stop.fail(std::current_exception());
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < threads; ++k)
    helpers.emplace_back([&] {
      guarded([&] {
        std::unique_ptr<ElasticClient> es_source = m_run.make_source();
        std::unique_ptr<ElasticClient> es_destination = m_run.make_destination();
        work(*es_source, *es_destination);
      });
    });
  guarded([&] { work(m_run.source, m_run.destination); });
  for (auto& helper : helpers) helper.join();
  display.close();
  m_stop.rethrow();
}
