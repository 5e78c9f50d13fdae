#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/copy/sample_transform.h"
#include "progress_display.h"
#include "verify/content_digest.h"

// One source index set beside the destination index a migration made of it,
// read at both ends and never changed.

enum class IndexState { ok, missing, count_differs, content_differs };

// What an index found ok rests on.
enum class Evidence {
  counts,    // only the counts match
  recorded,  // the counts match and the source is unchanged since its copy began
  contents,  // the documents were compared
};

struct IndexComparison {
  std::string source_name;
  std::string destination_name;
  DocumentTransform transform = no_transform;  // what the migration does to each document
  IndexState state = IndexState::ok;
  long long source_count = 0;
  std::optional<long long> destination_count;  // none when the index is missing
  std::string refusal;                         // why a source document could not be migrated, if one could not
  Evidence evidence = Evidence::counts;
  bool counted = false;  // the counts were read at both ends (state tells what they showed)
  // Kept for the report of the run: the digests where the contents were
  // compared (none at the destination when a source document was refused),
  // and the source's signatures where a recorded one was compared.
  std::optional<ContentDigest> source_digest;
  std::optional<ContentDigest> destination_digest;
  std::string recorded_signature;
  std::string current_signature;
};

// The two servers, each with the scan of its generation.
struct ComparedServers {
  ElasticClient& source;
  ElasticClient& destination;
  ScanOperation source_scan;
  ScanOperation destination_scan;
};

// The state the index's counts alone show: missing without a destination
// count, count differs when the two differ, else ok.
IndexState state_of_counts(const IndexComparison& index);

// Counts the documents at both ends: the state becomes missing, count differs
// or ok. A server that cannot answer is a RunFailure.
void compare_counts(const ComparedServers& servers, IndexComparison& index);

// For an index whose counts agree: reads every document at both ends, the
// source's transformed and written out as the migration writes them, and
// compares their digests. A source document the transform refuses makes the
// content differ. Steps the display once per source document.
void compare_content(const ComparedServers& servers, IndexComparison& index, ProgressDisplay& display);

// For an index whose counts agree: whether its source still has the
// signature recorded when its copy began (none recorded: no). Keeps both
// signatures in the comparison.
void compare_signature(ElasticClient& source, IndexComparison& index, const std::string& recorded_signature);

// "name state source_count destination_count", "-" for a missing count; an
// index ok by its counts alone, or by its counts and its recorded signature,
// says which.
std::string report_line(const IndexComparison& index);

// What verify concludes from its comparisons: the summary line ("Verified N
// indices: m match, d differ") and, when any index differs, the failure's
// message (which names the first index that holds a document the migration
// refuses, if one does); empty when all match.
struct VerifyVerdict {
  std::string summary;
  std::string failure;
};
VerifyVerdict verify_verdict(const std::vector<IndexComparison>& indices);

// The state as report_line names it: "ok", "missing", "count differs",
// "content differs".
const char* state_text(IndexState state);

// What an index found ok rests on, in one word: "counts", "recorded",
// "contents".
const char* evidence_text(Evidence evidence);
