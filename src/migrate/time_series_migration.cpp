#include "migrate/time_series_migration.h"

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "confirmation_prompt.h"
#include "count_text.h"
#include "json_util.h"
#include "migrate/family_plan.h"
#include "migrate/index_claims.h"
#include "migrate/index_copy.h"
#include "migrate/index_family.h"
#include "migrate/progress_file.h"
#include "migrate/signature_file.h"
#include "run_failure.h"

void prompt_for_unknown_status(ElasticClient& es, std::vector<std::string> indices,
                               const std::function<void()>& before_deletion) {
  std::sort(indices.begin(), indices.end());
  if (!confirm("The following indices have an unknown migration state and must be deleted before resuming", indices,
               "Confirm deletion? (y/n)"))
    throw RunFailure("User cancelled migration");
  if (before_deletion) before_deletion();
  delete_index(es, indices);
}

const rapidjson::Value& index_settings_of(const rapidjson::Value& response, const std::string& index_name,
                                          const std::string& context) {
  const auto& entry = json_member(response, index_name, context);
  return json_member(json_member(entry, "settings", context + " of " + index_name), "index",
                     context + " of " + index_name);
}

rapidjson::Document target_settings(const rapidjson::Value& source_index_settings,
                                    std::optional<long long> number_of_shards,
                                    std::optional<long long> number_of_replicas, const std::string& context) {
  rapidjson::Document settings(rapidjson::kObjectType);
  auto& allocator = settings.GetAllocator();
  auto add = [&](const char* name, std::optional<long long> override_value) {
    rapidjson::Value value;
    if (override_value) value.SetInt64(*override_value);
    else value.CopyFrom(json_member(source_index_settings, name, context), allocator);
    settings.AddMember(rapidjson::StringRef(name), value, allocator);
  };
  add("number_of_replicas", number_of_replicas);
  add("number_of_shards", number_of_shards);
  return settings;
}

rapidjson::Document destination_settings(ElasticClient& es_source, const std::string& source_index_name,
                                         std::optional<long long> number_of_shards,
                                         std::optional<long long> number_of_replicas) {
  std::string context = "get_settings response";
  rapidjson::Document response = get_settings(es_source, source_index_name);
  return target_settings(index_settings_of(response, source_index_name, context), number_of_shards, number_of_replicas,
                         context + " of " + source_index_name);
}

namespace {

DestinationIndex family_destination(const TimeSeriesFamily& family, const SourceFamily& source,
                                    const std::string& source_name, const rapidjson::Value& settings) {
  const auto& aliases =
      json_member(source.listing[source_name.c_str()], "aliases", "get_alias response for " + source_name);
  return {no_transform(source_name), family.mapping, aliases, settings};
}

std::vector<long long> counts_of(ElasticClient& es, const std::vector<std::string>& indices) {
  std::vector<long long> counts;
  counts.reserve(indices.size());
  for (const auto& name : indices) counts.push_back(count(es, name));
  return counts;
}

long long sum_of(const std::vector<long long>& counts) {
  long long total = 0;
  for (long long n : counts) total += n;
  return total;
}

WrittenCopy write_family_index(const CopyRun& run, CopyWorker& worker, const TimeSeriesFamily& family,
                               const SourceFamily& source, const std::string& source_name,
                               std::future<std::string>* created_ahead) {
  // Read even for an index created ahead: its replicas come after its copy.
  rapidjson::Document settings =
      destination_settings(worker.source, source_name, family.number_of_shards, family.number_of_replicas);
  run.tally.started(source_name);
  return write_copy(run, worker, source_name, family_destination(family, source, source_name, settings),
                    family.data_transform, created_ahead);
}

// Verifies written copies and records them, one at a time and in the order
// they were written, over a connection of its own, while the copy thread
// goes on with the next index: a refresh and a count take the destination
// tens of milliseconds, which the next copy would otherwise wait for. A
// failed verification stops the run, the copy under way included.
class Recorder {
 public:
  Recorder(const CopyRun& run, CopyWorker& worker, ProgressFile& progress, std::mutex& recording)
      : m_run(run), m_worker(worker), m_progress(progress), m_recording(recording) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() { settle(); }

  void record(const std::string& source_name, WrittenCopy written) {
    settle();
    if (!m_destination) m_destination = m_run.make_destination();
    m_pending = std::async(std::launch::async, [this, source_name, written = std::move(written)] {
      try {
        long long documents = finish_copy(*m_destination, m_worker.family, written);
        std::lock_guard<std::mutex> lock(m_recording);
        // The signature first: a record never lacks the signature its
        // catch-up compares.
        SignatureFile::record(no_transform(source_name), written.source_signature);
        m_progress.record(no_transform(source_name));
        m_run.tally.copied(source_name, documents, written.source_signature);
      } catch (...) {
        m_worker.stop.fail(std::current_exception());
      }
    });
  }

  // Waits for the copy being verified; throws when it, or anything else,
  // stopped the run.
  void finish() {
    settle();
    if (m_worker.stop.stopped()) m_worker.stop.rethrow();
  }

  void settle() {
    if (m_pending.valid()) m_pending.get();
  }

 private:
  const CopyRun& m_run;
  CopyWorker& m_worker;
  ProgressFile& m_progress;
  std::mutex& m_recording;
  std::unique_ptr<ElasticClient> m_destination;
  std::future<void> m_pending;
};

// An index created ahead whose copy never began goes again when the run
// fails, so the next run asks about the index under way only. Its creation
// may itself have failed: nothing to remove then. One that cannot be removed
// (after Ctrl-C no new request goes out) is named with the copies under
// way, for the next run's question.
void remove_unbegun(std::future<std::string>& created, ElasticClient& es_destination, const std::string& name,
                    RunTally& tally) {
  // A creation that failed may still have made the index (Ctrl-C cuts short
  // the read of its uuid, never the creation itself): remove it all the same.
  try {
    created.get();
  } catch (...) {
  }
  try {
    delete_index(es_destination, std::vector<std::string>{name});
  } catch (...) {
    tally.started(name);
  }
}

// What one copy thread does with a family: copies, in turn, the indices that
// `claims` hands it (nothing left: none), recording each once verified.
// Creating an index takes the destination a while, so when no other thread
// could take it, the next one is claimed and created while the copy before
// it runs, over connections of its own: one copy follows another at once. A
// run that fails removes that next index again (its copy never began); one
// killed outright leaves it created, empty and unrecorded, and the next run
// offers it for deletion with the one under way.
void copy_claimed(const CopyRun& run, CopyWorker& worker, const TimeSeriesFamily& family, const SourceFamily& source,
                  const std::vector<std::string>& to_migrate, IndexClaims& claims, ProgressFile& progress,
                  std::mutex& recording, const std::vector<long long>* counts = nullptr) {
  std::unique_ptr<ElasticClient> ahead_source, ahead_destination;
  auto create_ahead = [&](const std::string& source_name) {
    rapidjson::Document settings =
        destination_settings(*ahead_source, source_name, family.number_of_shards, family.number_of_replicas);
    return create_destination_index(*ahead_destination, family_destination(family, source, source_name, settings));
  };
  std::optional<size_t> current = claims.take(), next;
  std::future<std::string> created, next_created;
  Recorder recorder(run, worker, progress, recording);
  try {
    while (current) {
      // The connections ahead serve one creation at a time.
      if (created.valid()) created.wait();
      next = claims.take_ahead();
      if (next) {
        if (!ahead_source) {
          ahead_source = run.make_source();
          ahead_destination = run.make_destination();
        }
        next_created = std::async(std::launch::async, create_ahead, to_migrate[*next]);
      }
      if (counts) worker.place.index = *current + 1;
      worker.copies_at_once = claims.copies_at_once();
      WrittenCopy written =
          write_family_index(run, worker, family, source, to_migrate[*current], created.valid() ? &created : nullptr);
      claims.written(next.has_value());
      recorder.record(to_migrate[*current], std::move(written));
      if (counts) worker.place.done += (*counts)[*current];
      current = next ? next : claims.take();
      created = std::exchange(next_created, {});
    }
    recorder.finish();
  } catch (...) {
    recorder.settle();
    if (next_created.valid()) remove_unbegun(next_created, *ahead_destination, to_migrate[*next], run.tally);
    throw;
  }
}

// One index after the other, in name order.
void migrate_one_at_a_time(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source,
                           const std::vector<std::string>& to_migrate, ProgressFile& progress) {
  StopSignal stop;
  CopyWorker worker{run.source, run.destination, stop};
  std::mutex recording;
  // Counted up front so that each copy's display can tell the family's totals.
  std::vector<long long> counts = counts_of(run.source, to_migrate);
  worker.place = {0, to_migrate.size(), 0, sum_of(counts)};
  IndexClaims claims(to_migrate.size(), 1, stop);
  copy_claimed(run, worker, family, source, to_migrate, claims, progress, recording, &counts);
}

// Up to `jobs` copies at once, each on a thread with its own connections,
// taking the indices in name order; the first failure stops every copy, and
// only copies verified before it are recorded.
void migrate_side_by_side(const CopyRun& run, const TimeSeriesFamily& family, const SourceFamily& source,
                          const std::vector<std::string>& to_migrate, ProgressFile& progress) {
  FamilyProgress display(sum_of(counts_of(run.source, to_migrate)), to_migrate.size(), family.index_name);
  StopSignal stop;
  std::mutex recording;
  size_t threads = std::min<size_t>(static_cast<size_t>(run.jobs), to_migrate.size());
  IndexClaims claims(to_migrate.size(), threads, stop);
  auto work = [&](ElasticClient& es_source, ElasticClient& es_destination) {
    CopyWorker worker{es_source, es_destination, stop, &display};
    copy_claimed(run, worker, family, source, to_migrate, claims, progress, recording);
  };
  auto guarded = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      stop.fail(std::current_exception());
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < threads; ++k)
    helpers.emplace_back([&] {
      guarded([&] {
        std::unique_ptr<ElasticClient> es_source = run.make_source();
        std::unique_ptr<ElasticClient> es_destination = run.make_destination();
        work(*es_source, *es_destination);
      });
    });
  guarded([&] { work(run.source, run.destination); });
  for (auto& helper : helpers) helper.join();
  display.close();
  stop.rethrow();
}

}  // namespace

namespace {

// A directory with no record of a family whose indices the destination
// already holds is most often not the directory the migration ran in: its
// records are where that run was started.
void say_nothing_recorded_here(const CopyRun& run, const TimeSeriesFamily& family, size_t at_destination) {
  std::cout.flush();
  std::cerr << "No index ending with \"" << family.index_name << "\" is recorded in " << ProgressFile::k_name
            << " in this directory, but the destination " << run.destination.shown_host << " already holds "
            << counted(static_cast<long long>(at_destination), "such index", "such indices")
            << ". If an earlier migration copied them, its progress file is in the directory that migration was "
               "started from: answer n, and run the same command there to resume it."
            << std::endl;
}

// The family's indices as the plan found them: recorded and skipped (with
// the signature recorded for each), or to copy (again, for those that
// changed since their record).
void tell_tally(RunTally& tally, const FamilyPlan& plan, const Records& records) {
  std::set<std::string> to_copy(plan.to_migrate.begin(), plan.to_migrate.end());
  std::map<std::string, std::string> skipped;
  for (const auto& name : plan.source.names) {
    if (to_copy.count(name)) continue;
    auto signature = records.signatures.find(name);
    skipped[name] = signature != records.signatures.end() ? signature->second : "";
  }
  for (const auto& [name, signature] : plan.confirmed) skipped[name] = signature;
  std::set<std::string> again;
  for (const auto& change : plan.changed) again.insert(change.name);
  tally.skipped(skipped);
  tally.planned(plan.to_migrate, again);
}

}  // namespace

void migrate_time_series_indices(const CopyRun& run, const TimeSeriesFamily& family) {
  ProgressFile progress;
  Records records{progress.completed_indices(), SignatureFile::recorded()};
  FamilyPlan plan =
      plan_family(run.source, run.destination, family.index_name, records, {run.catch_up, family.data_transform});
  for (const auto& [name, signature] : plan.confirmed) SignatureFile::record(name, signature);
  if (!plan.changed.empty()) {
    std::cout << "Changed since they were recorded:\n";
    for (const auto& change : plan.changed) std::cout << change_line(change) << '\n';
    std::cout.flush();
  }
  if (!plan.to_delete.empty()) {
    if (progress.completed_indices().empty()) say_nothing_recorded_here(run, family, plan.to_delete.size());
    // A changed index leaves the progress file before it is deleted, and
    // comes back once its new copy is verified.
    std::set<std::string> changed;
    for (const auto& change : plan.changed) changed.insert(change.name);
    prompt_for_unknown_status(run.destination, plan.to_delete, [&] {
      if (!changed.empty()) progress.forget(changed);
    });
  }

  const auto& to_migrate = plan.to_migrate;
  tell_tally(run.tally, plan, records);
  std::cout << "Migrating the following indices:\n";
  for (const auto& name : to_migrate) std::cout << name << '\n';
  std::cout.flush();
  if (plan.skipped > 0)
    std::cerr << counted(static_cast<long long>(plan.skipped), "index", "indices") << " ending with \""
              << family.index_name << "\" skipped, already recorded in " << ProgressFile::k_name << std::endl;
  // An empty listing alone looks like a finished family; most often the
  // family's name was mistyped.
  if (plan.source.names.empty()) {
    std::cerr << "No index on " << run.source.shown_host << " ends with \"" << family.index_name
              << "\": nothing to migrate for this family" << std::endl;
    std::string hint = near_names_hint(run.source, family.index_name);
    if (!hint.empty()) std::cerr << hint << std::endl;
  }

  if (run.jobs > 1 && !to_migrate.empty()) migrate_side_by_side(run, family, plan.source, to_migrate, progress);
  else migrate_one_at_a_time(run, family, plan.source, to_migrate, progress);
}

void check_time_series_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name) {
  plan_family(es_source, es_destination, index_name, {ProgressFile::recorded(), {}}, {});
}
