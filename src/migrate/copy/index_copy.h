#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/copy/copy_display.h"
#include "migrate/copy/replica_allocation.h"
#include "migrate/copy/sample_transform.h"
#include "migrate/copy/shard_overrides.h"
#include "migrate/copy/stop_signal.h"
#include "migrate/copy/write_concurrency.h"
#include "migrate/records/run_tally.h"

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
  // Said once per run: the destination has too few data nodes for the replicas.
  std::shared_ptr<ReplicaNotice> replica_notice = std::make_shared<ReplicaNotice>();
};

// The index a copy creates.
struct DestinationIndex {
  std::string name;
  const rapidjson::Value& mapping;
  const rapidjson::Value& aliases;
  const rapidjson::Value& settings;
};

// One copy thread's part in a run: its connections, what it reports to, and
// the run's stop.
struct CopyWorker {
  ElasticClient& source;
  ElasticClient& destination;  // the first writer's connection
  StopSignal& stop;
  CopyDisplay& display;
  // The copies of the run under way as this worker's copy begins, itself
  // included: they share the run's memory budget for batches in flight.
  size_t copies_at_once = 1;
  // The source connections of its further scrolls (see shard_scrolls.h),
  // made at the first copy that needs them.
  std::vector<std::unique_ptr<ElasticClient>> more_sources = {};
  // The connections of the further writers, each made when its writer
  // first sends and kept for the worker's next copies; slot k serves writer
  // k + 1 alone.
  std::vector<std::unique_ptr<ElasticClient>> more_destinations = {};
};

// The most bulk requests one copy keeps in flight: each is a writer thread
// with a connection of its own. Far beyond what one copy gains from a
// destination of a few nodes across a continent; a larger cluster takes more
// copies side by side (--jobs).
constexpr size_t k_most_writers_per_copy = 32;

// The bytes of batches a run keeps in flight, at most, shared evenly by its
// copies under way (a batch counts twice: its bodies and the bulk request
// built from them). Ordinary samples never reach it; batches of large
// documents (k_batch_bytes each) do at a few requests in flight.
constexpr size_t k_write_memory_budget = size_t(64) << 20;

// The bytes of document bodies one batch holds at most, besides its
// batch_size documents (a larger body goes alone): what keeps a copy's memory
// flat, and its bulk requests far below the destination's indexing pressure
// limit, when documents are large. Ordinary samples never reach it.
constexpr size_t k_batch_bytes = size_t(4) << 20;

// The bounds of the number of bulk requests in flight of a copy that runs
// with `copies_at_once` copies (itself included): its share of the run's
// memory budget; the floor is learned from the round trip as the copy goes.
ConcurrencyBounds write_bounds(size_t copies_at_once);

// What one write of a batch came to: whether the destination pushed back,
// and how long a check of the index made before the bulk took (zero when
// none was made), the round trip of a small request.
struct WriteResult {
  BulkAnswer answer = BulkAnswer::written;
  std::chrono::microseconds checked{0};
  // The round trip of a small request, measured by that check or by the
  // index's creation just before; zero when none.
  std::chrono::microseconds round_trip{0};
};

// The two ends of one index copy, as seams: `read` scans every document of
// the source index; `write` sends one batch into the destination index over
// the connection of writer `writer` (from 0, one connection each, a writer
// being one thread). As many writers send at once as the answers allow
// within `bounds` (WriteGate); `in_flight` is told that number each time it
// changes.
struct CopyEnds {
  std::function<void(const HitVisitor&)> read;
  std::function<WriteResult(size_t writer, const std::vector<DocumentBody>&)> write;
  ConcurrencyBounds bounds = write_bounds(1);
  std::function<void(size_t requests)> in_flight = [](size_t) {};
};

// How the documents of one copy flow from its read end to its write end.
struct DocumentFlow {
  std::string source_index;       // named with a document the transform refuses
  DocumentTransform transform;    // what is done to each document read
  long long batch_size;           // documents per bulk call at most (one when below 1)
  std::function<void()> on_read;  // once per document read, on the reader's thread
};

// A copy whose documents are all written: what its verification needs.
struct WrittenCopy {
  std::string index;  // at the destination
  std::string created_uuid;
  std::string source_signature;  // of the source, taken before its scan began
  long long sent = 0;
  std::chrono::steady_clock::time_point started;
  long long replicas = 0;  // allocated before the record
};

// One copy to make: the source index, the destination index it is written
// into and what is done to each document. `create` creates the destination
// index, or waits for its creation begun beforehand (while the copy before
// it ran), and returns the uuid the server gave it; its failure is reported
// where the creation is.
// A destination index as created for its copy.
struct CreatedIndex {
  std::string uuid;        // the uuid the server gave it
  long long replicas = 0;  // allocated before its record
  // When that uuid was read, and how long the read took (a round trip); the
  // epoch when unknown. The copy's first bulk needs no check of its own
  // while that read is recent.
  std::chrono::steady_clock::time_point seen = {};
  std::chrono::microseconds seen_took{0};
};

// What a copy reads of its source index before its scan opens: the
// documents it announces and the signature a catch-up compares.
struct SourceLook {
  long long documents = 0;
  std::string signature;
  std::chrono::steady_clock::time_point taken;
  std::optional<size_t> document_bytes = std::nullopt;  // what sizes the scan's pages, when measured with the look
};

// How long a look taken ahead (while the copy before ran) stands in for the
// copy's own. Taken before the scan, it is never wrong, only older: what the
// source gains meanwhile is copied but missing from the signature, and a
// catch-up copies that index again. Past this age a copy looks for itself.
constexpr auto k_look_ahead_lasts = std::chrono::seconds(5);

// The source index's count, then its signature; with `pages`, the bytes of
// its documents too, which its scan then need not measure.
SourceLook look_at_source(ElasticClient& es_source, const std::string& source_index, bool pages = false);

// Whether a look taken ahead still stands in for the copy's own at `now`.
bool look_stands(const std::optional<SourceLook>& look, std::chrono::steady_clock::time_point now);

struct CopyOrder {
  std::string source_index;
  std::string destination_index;
  DocumentTransform transform;
  std::function<CreatedIndex()> create;
  std::optional<SourceLook> look = {};  // taken ahead; the copy takes its own when absent or too old
};

// Copies one source index into a new destination index: announces "Migrating
// N documents from A to B" on the worker's display, creates the index, and
// writes the transformed bodies in bulk calls of at most batch_size documents
// (one per call when batch_size < 1). While it writes, each writer checks
// every couple of seconds that the index is still the one created, and fails
// as verify_copy does when it is not; nothing else is verified yet.
WrittenCopy write_copy(const CopyRun& run, CopyWorker& worker, const CopyOrder& order);

// Returns only once the written index, refreshed, is still the one its copy
// created and holds exactly the documents sent, and the run may still change
// the destination (the handle's fence); otherwise a RunFailure says what was
// found, so the caller never records an incomplete copy. The display is then
// told the copy is verified. Returns how many documents were copied. What a
// verified copy needs before it is recorded goes here, after the checks.
long long finish_copy(ElasticClient& es_destination, CopyDisplay& display, const WrittenCopy& copy,
                      ReplicaNotice& notice);

// Creates the destination index; returns the uuid the server gave it. Every
// index a migration copies into is created here.
CreatedIndex create_destination_index(ElasticClient& es_destination, const DestinationIndex& destination);

// The settings a destination index is created with: its source index's
// shard and replica counts, or the overrides when given.
rapidjson::Document destination_settings(ElasticClient& es_source, const std::string& source_index_name,
                                         const ShardOverrides& overrides);

// {"number_of_replicas": ..., "number_of_shards": ...}: each the override
// when given, else the value in the source index's "settings"."index"
// (`context` names it in a failure).
rapidjson::Document target_settings(const rapidjson::Value& source_index_settings, const ShardOverrides& overrides,
                                    const std::string& context);

// The "settings"."index" object of one index in a get_settings response.
const rapidjson::Value& index_settings_of(const rapidjson::Value& response, const std::string& index_name,
                                          const std::string& context);

// The scan-transform-bulk loop of a copy, pipelined: a reader thread scans
// and transforms while writer threads send the batches before, with a few
// batches at most waiting between them; the calling thread starts a writer
// each time the number of requests allowed in flight passes the writers it
// has. A bulk is sent once: a failed write is the copy's failure. `on_read` is called once per document
// read, on the reader's thread. Every document read is written exactly once;
// returns how many were written. The first failure on either side (or of
// another copy sharing `stop`) stops both, the scroll context is cleared,
// and that failure is thrown.
long long copy_documents(const CopyEnds& ends, const DocumentFlow& flow, StopSignal& stop);

// Fails unless the destination index still has the uuid it was created with
// and, refreshed, holds exactly the documents sent.
void verify_copy(ElasticClient& es_destination, const WrittenCopy& copy);

// Deletes the destination index of a copy that failed, so that it can be
// copied afresh (only its index and created_uuid are read); fails as
// verify_copy does, deleting nothing, when it is no longer the index the copy
// created.
void discard_copy(ElasticClient& es_destination, const WrittenCopy& copy);
