/*
 * Compares a migrated index with its source and words the outcome. compare_counts comes first and
 * sets the state; for an index it leaves ok, compare_content or compare_signature can then raise
 * the evidence above bare counts, and compare_content can also turn the state to content_differs.
 * All of them write into the same IndexComparison, which report_line and verify_verdict only read.
 * Running compare_counts again after the contents would overwrite that state.
 */
#include "verify/index_comparison.h"

#include "migrate/records/source_signature.h"
#include "run_failure.h"
#include "verify/content_digest.h"

const char* state_text(IndexState state) {
  switch (state) {
    case IndexState::ok: return "ok";
    case IndexState::missing: return "missing";
    case IndexState::count_differs: return "count differs";
    case IndexState::content_differs: return "content differs";
  }
  // The switch has no default, so a compiler that warns about switches can name a forgotten
  // enumerator; only a value outside the enum gets here.
  return "";
}

const char* evidence_text(Evidence evidence) {
  switch (evidence) {
    case Evidence::counts: return "counts";
    case Evidence::recorded: return "recorded";
    case Evidence::contents: return "contents";
  }
  return "";
}

namespace {

// Digests what the migration would have written, not what the source holds: each document is
// transformed and serialized before it is hashed. After a refusal the digest covers only the
// documents before it and must not be compared.
ContentDigest digest_of_source(const ComparedServers& servers, IndexComparison& index, ProgressDisplay& display) {
  ContentDigest digest;
  DocumentBody body;
  std::string written;  // reused: no allocation per document once it has grown
  servers.source_scan(servers.source, index.source_name, [&](const Hit& hit) {
    display.step();
    // Stepped first, so the progress still counts every document; after a refusal the rest are
    // read but no longer transformed, which also keeps the first refusal's text.
    if (!index.refusal.empty()) return;
    // body outlives the callback, so both fields are set anew for each hit and carry nothing over
    // from the document before.
    body.json.assign(hit.source);
    body.non_finite = hit.non_finite;
    // A refusal makes this index differ instead of ending the run, so every
    // other index is still compared; the scan reads on to its end and clears
    // its scroll as usual.
    try {
      index.transform(body);
    } catch (const RunFailure& refusal) {
      index.refusal = refusal.what();
      return;
    }
    // append_written_text adds to the end, so without this each hash would cover the earlier
    // documents too.
    written.clear();
    append_written_text(written, body);
    digest.add(written);
  });
  return digest;
}

// Hashes the stored text as it comes, so a match needs the same bytes: {"a":1} and {"a": 1} count
// as different.
ContentDigest digest_of_destination(const ComparedServers& servers, const IndexComparison& index) {
  ContentDigest digest;
  servers.destination_scan(servers.destination, index.destination_name,
                           [&](const Hit& hit) { digest.add(hit.source); });
  return digest;
}

}  // namespace

void compare_counts(const ComparedServers& servers, IndexComparison& index) {
  index.source_count = count(servers.source, index.source_name);
  if (!index_exists(servers.destination, index.destination_name)) {
    // destination_count is still empty here, which state_of_counts reads as missing.
    index.state = state_of_counts(index);
    index.counted = true;
    return;
  }
  index.destination_count = count(servers.destination, index.destination_name);
  index.state = state_of_counts(index);
  // Set last, so a RunFailure from either server leaves it false and the default state ok is not
  // taken for a finding.
  index.counted = true;
}

IndexState state_of_counts(const IndexComparison& index) {
  // Tests for presence, not for zero: an existing destination with 0 documents matches an empty
  // source and is ok.
  if (!index.destination_count) return IndexState::missing;
  return *index.destination_count == index.source_count ? IndexState::ok : IndexState::count_differs;
}

void compare_content(const ComparedServers& servers, IndexComparison& index, ProgressDisplay& display) {
  index.source_digest = digest_of_source(servers, index, display);
  // After a refusal the destination is not read at all; its digest stays empty, and the test below
  // then falls through to content_differs.
  if (index.refusal.empty()) index.destination_digest = digest_of_destination(servers, index);
  if (index.destination_digest && *index.source_digest == *index.destination_digest) {
    index.evidence = Evidence::contents;
    return;
  }
  index.state = IndexState::content_differs;
}

void compare_signature(ElasticClient& source, IndexComparison& index, const std::string& recorded_signature) {
  if (recorded_signature.empty()) return;
  index.recorded_signature = recorded_signature;
  index.current_signature = source_signature(source, index.source_name);
  // A changed signature is no difference in itself: the state stays as the counts left it and the
  // evidence stays at counts.
  if (index.current_signature == recorded_signature) index.evidence = Evidence::recorded;
}

namespace {

// Why the first index that holds a document the migration refuses differs,
// for the failure message: its line alone cannot say.

std::string first_refusal(const std::vector<IndexComparison>& indices) {
  for (const auto& index : indices)
    if (!index.refusal.empty())
      return "; " + index.source_name + " holds a document the migration refuses: " + index.refusal;
  return "";
}

}  // namespace

// With 5 indices of which 2 differ, the summary is "Verified 5 indices: 3 match, 2 differ" and the
// failure starts "Verification failed: 2 of 5 indices differ". An empty list has no failure.
VerifyVerdict verify_verdict(const std::vector<IndexComparison>& indices) {
  size_t differ = 0;
  for (const auto& index : indices)
    if (index.state != IndexState::ok) ++differ;
  std::string verified = std::to_string(indices.size()) + " indices";
  VerifyVerdict verdict;
  verdict.summary = "Verified " + verified + ": " + std::to_string(indices.size() - differ) + " match, " +
                    std::to_string(differ) + " differ";
  if (differ > 0)
    verdict.failure =
        "Verification failed: " + std::to_string(differ) + " of " + verified + " differ" + first_refusal(indices);
  return verdict;
}

std::string report_line(const IndexComparison& index) {
  std::string line = index.source_name + " " + state_text(index.state) + " " + std::to_string(index.source_count) +
                     " " + (index.destination_count ? std::to_string(*index.destination_count) : "-");
  // A difference speaks for itself and compared contents need no caveat, so such lines end at the
  // counts, as in "logs missing 10 -".
  if (index.state != IndexState::ok || index.evidence == Evidence::contents) return line;
  // The signature speaks for the source alone: the destination was counted.
  return line + (index.evidence == Evidence::recorded ? " (unchanged since recorded) at the source; the destination's "
                                                        "count matches"
                                                      : " (only the counts match)");
}
