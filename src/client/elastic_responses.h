#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Reading the two responses of the copy path without building a tree: a
// scroll page and a bulk answer. Both throw ResponseProblem (or
// JsonSyntaxError) for an answer that is malformed or reports a failure; the
// client turns either into a run failure that names the request.

struct ResponseProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One hit of a scroll page; its views are valid during the visitor's call only.
struct Hit {
  std::string_view source;  // the "_source" text
  std::string_view id;      // the "_id" as written, without its quotes; empty when absent
  bool non_finite = false;  // the source holds NaN or Infinity tokens
};

using HitVisitor = std::function<void(const Hit& hit)>;

struct ScrollPage {
  std::string scroll_id;
  size_t hits = 0;
  long long shards = 0;  // "_shards"."total": the shards the page was read from
};

// Checks that the page timed out on no shard and lost none, and hands every
// hit to the visitor in page order.
ScrollPage read_scroll_page(std::string_view body, const HitVisitor& visit);

struct BulkOutcome {
  std::vector<size_t> overloaded;  // positions refused with 429, to send again
  size_t refused = 0;              // documents refused for any other reason
  size_t first_refused = 0;        // the position of the first of them
  std::string first_reason;
  // Documents refused because the index (or cluster) is blocked for writes,
  // whatever the status: sending them again cannot help.
  size_t blocked = 0;
  std::string block_reason;  // the server's "reason" for the first of them
};

// The outcome of a bulk request that carried `sent` documents.
BulkOutcome read_bulk_response(std::string_view body, size_t sent);

// The server's "reason" when an error answer to a whole request says that
// it met a block (a read-only index or cluster); nothing otherwise, including
// for text that is not JSON.
std::optional<std::string> request_block_reason(std::string_view body);

// The server's "reason" when an error answer to a whole bulk request says
// that the node's indexing pressure limit refused its bytes (429
// es_rejected_execution_exception naming coordinating_operation_bytes and the
// like): the same request would meet the same limit, a smaller one may pass.
// Nothing otherwise, including for text that is not JSON.
std::optional<std::string> indexing_pressure_reason(std::string_view body);

// The length of the largest "_source" text among the hits of a search
// answer; 0 when it has none. Throws like read_scroll_page for an answer that
// is malformed.
size_t largest_source_bytes(std::string_view body);

// Text made safe for one line of a message, cut after `limit` characters.
std::string printable(std::string_view text, size_t limit = 300);
