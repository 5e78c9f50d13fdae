#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "elastic_client.h"
#include "migrate/family_progress.h"
#include "migrate/load_settings.h"
#include "migrate/run_tally.h"
#include "migrate/sample_transform.h"
#include "migrate/stop_signal.h"

using ClientFactory = std::function<std::unique_ptr<ElasticClient>()>;

// What every copy of a run shares.
struct CopyRun {
  ElasticClient& source;  // the run's own handles, for the first copy thread
  ElasticClient& destination;
  // More handles, one pair per further copy thread: a connection is never
  // shared between threads.
  ClientFactory make_source;
  ClientFactory make_destination;
  ScanOperation scan;
  BulkOperation bulk;
  long long batch_size;
  int jobs;  // indices of a family copied at once
  RunTally& tally;
  bool catch_up = false;  // recorded indices whose counts differ are copied again
  std::shared_ptr<ReplicaNotice> replica_notice = std::make_shared<ReplicaNotice>();
};

// The index a copy creates.
struct DestinationIndex {
  std::string name;
  const rapidjson::Value& mapping;
  const rapidjson::Value& aliases;
  const rapidjson::Value& settings;
};

// Where a copy stands in its family, for its own display: the index's place
// (1-based) among the family's indices to copy, and the family's documents
// copied before it and in all. Indices 0: an index alone.
struct FamilyPlace {
  size_t index = 0;
  size_t indices = 0;
  long long done = 0;
  long long total = 0;
};

// One copy thread's part in a run: its connections and what it reports to.
struct CopyWorker {
  ElasticClient& source;
  ElasticClient& destination;
  StopSignal& stop;
  FamilyProgress* family = nullptr;  // nullptr: the copy shows its own line and display
  FamilyPlace place = {};
  // The copies of the run under way as this worker's copy begins, itself
  // included: what its number of writers depends on.
  size_t copies_at_once = 1;
  // The second writer's connection, made at the first copy that needs it.
  std::unique_ptr<ElasticClient> second_destination = nullptr;
};

// Bulk streams into the destination while copies run. One stream is held
// back by the server's turnaround per request, not by its CPU: a second one
// overlaps them. Copies side by side (--jobs) overlap each other already, and
// one writer each keeps the machine's CPU and memory for them; a copy left
// alone, or with fewer others than that, gets the writers to make up the
// streams.
constexpr size_t k_writers_per_copy = 2;

// The bytes of document bodies one batch holds at most, besides its
// batch_size documents (a larger body goes alone): what keeps a copy's memory
// flat, and its bulk requests far below the destination's indexing pressure
// limit, when documents are large. Ordinary samples never reach it.
constexpr size_t k_batch_bytes = size_t(4) << 20;

// The writers of a copy that runs with `copies_at_once` copies (itself
// included): together at least the streams of a copy alone.
inline size_t writers_per_copy(size_t copies_at_once) {
  if (copies_at_once < 1) return k_writers_per_copy;
  return (k_writers_per_copy + copies_at_once - 1) / copies_at_once;
}

// The two ends of one index copy, as seams: `read` scans every document of
// the source index; `write` sends one batch into the destination index over
// the connection of writer `writer` (from 0 to writers-1).
struct CopyEnds {
  std::function<void(const HitVisitor&)> read;
  std::function<void(size_t writer, const std::vector<DocumentBody>&)> write;
  size_t writers = 1;
};

// A copy whose documents are all written: what its verification needs.
struct WrittenCopy {
  std::string index;  // at the destination
  std::string created_uuid;
  std::string source_signature;  // of the source, taken before its scan began
  long long sent = 0;
  std::chrono::steady_clock::time_point started;
  FinalSettings final_settings = {};  // created without replicas: they come before the record
};

// Copies one source index into a new destination index created with the
// given mapping, aliases and settings: prints "Migrating N documents from A
// to B", shows a progress display, and writes the transformed bodies in bulk
// calls of at most batch_size documents (one per call when batch_size < 1).
// With `created_ahead`, the destination index was created beforehand (while
// the copy before it ran): its uuid comes from there, and its failure is
// reported where the creation would have been. While it writes, each writer
// checks every couple of seconds that the index is still the one created,
// and fails as verify_copy does when it is not; nothing else is verified yet.
WrittenCopy write_copy(const CopyRun& run, CopyWorker& worker, const std::string& source_index_name,
                       const DestinationIndex& destination, DocumentTransform data_transform,
                       std::future<std::string>* created_ahead = nullptr);

// Returns only once the written index, refreshed, is still the one its copy
// created and holds exactly the documents sent, and the run may still change
// the destination (the handle's fence); otherwise a RunFailure says what was
// found, so the caller never records an incomplete copy. A copy
// beside others is then told done on the family's display. Returns how many
// documents were copied.
long long finish_copy(ElasticClient& es_destination, FamilyProgress* family, const WrittenCopy& copy);

// Creates the destination index; returns the uuid the server gave it.
std::string create_destination_index(ElasticClient& es_destination, const DestinationIndex& destination);

// The scan-transform-bulk loop of a copy, pipelined: a reader thread scans
// and transforms while the writers (the calling thread and, for more than
// one, threads of their own) send the batches before, with a few batches at
// most waiting between them. `on_read` is called once per document
// read, on the reader's thread. Every document read is written exactly once;
// returns how many were written. The first failure on either side (or of
// another copy sharing `stop`) stops both, the scroll context is cleared,
// and that failure is thrown.
long long copy_documents(const CopyEnds& ends, DocumentTransform data_transform, const std::string& source_index_name,
                         long long batch_size, const std::function<void()>& on_read, StopSignal& stop);

// Fails unless the destination index still has the uuid it was created with
// and, refreshed, holds exactly `sent` documents.
void verify_copy(ElasticClient& es_destination, const std::string& index_name, const std::string& created_uuid,
                 long long sent);
