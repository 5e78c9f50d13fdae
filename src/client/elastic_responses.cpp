/*
 * Turns the JSON answers of an Elasticsearch server into a scroll page, a bulk outcome or the
 * reason a whole request was refused. The readers walk the body forward with a JsonScanner and
 * skip members they don't need, so members may come in varying order. Hits go to the caller's
 * visitor while the page is still being parsed, as views into the body, which must therefore
 * outlive their use. Answers that parse but can't be accepted raise ResponseProblem, while
 * per-document bulk failures are tallied in BulkOutcome for the caller to act on.
 */
#include "client/elastic_responses.h"

#include <algorithm>
#include <iterator>

#include "client/json_scan.h"

// Makes server text fit for a one-line message: control bytes become spaces, and "..." marks a
// cut. With a limit of 40, a 50-byte text yields 43 characters.
std::string printable(std::string_view text, size_t limit) {
  std::string out;
  // The unsigned type matters: as a negative signed char, a UTF-8 byte of 0x80 or above would
  // compare below 0x20 and be blanked.
  for (unsigned char c : text.substr(0, limit)) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (text.size() > limit) out += "...";
  return out;
}

namespace {

bool read_boolean(JsonScanner& scanner) {
  std::string_view value = scanner.skip_value_text();
  if (value != "true" && value != "false")
    throw ResponseProblem("expected true or false, found " + printable(value, 40));
  return value == "true";
}

// Returns the shards searched.
long long check_shards(JsonScanner& scanner) {
  long long total = -1, successful = -1, failed = 0;
  std::string key, first_failure;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    if (key == "total") total = scanner.read_whole();
    else if (key == "successful") successful = scanner.read_whole();
    else if (key == "failed") failed = scanner.read_whole();
    else if (key == "failures") first_failure = scanner.skip_value_text();
    else scanner.skip_value();
  }
  // A shortfall in "successful" counts even when "failed" is 0: total 5, successful 3, failed 0 is
  // reported as 2 of 5. The larger of the two figures goes into the message.
  if (failed > 0 || successful < total)
    throw ResponseProblem(std::to_string(std::max(failed, total - successful)) + " of " + std::to_string(total) +
                          " shards failed " + printable(first_failure));
  return total;
}

// A hit may list "_id" after "_source": the visitor is called once the hit
// object ends, with views into the page text.
void visit_hit(JsonScanner& scanner, const HitVisitor& visit) {
  std::string key;
  Hit hit;
  bool found = false;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    JsonKind kind;
    if (key == "_source") {
      // The flag is cleared just before the source is scanned, so that a non-finite number
      // elsewhere in the page is not charged to this hit.
      scanner.reset_non_finite();
      hit.source = scanner.skip_value_text(&kind);
      if (kind != JsonKind::object) throw ResponseProblem("a hit's \"_source\" is not an object");
      hit.non_finite = scanner.saw_non_finite();
      found = true;
    } else if (key == "_id") {
      hit.id = scanner.skip_value_text(&kind);
      if (kind != JsonKind::string) throw ResponseProblem("a hit's \"_id\" is not a string");
      // Drops the surrounding quotes only. The id stays raw JSON text, with any escape sequences
      // undecoded.
      hit.id = hit.id.substr(1, hit.id.size() - 2);
    } else {
      scanner.skip_value();
    }
  }
  if (!found) throw ResponseProblem("a hit has no \"_source\"");
  visit(hit);
}

// Skips the members of an object until the one named; false when the object
// ends first.
bool seek_member(JsonScanner& scanner, std::string_view name) {
  std::string key;
  while (scanner.next_member(key)) {
    if (key == name) return true;
    scanner.skip_value();
  }
  return false;
}

size_t visit_hits(JsonScanner& scanner, const HitVisitor& visit) {
  size_t hits = 0;
  scanner.begin_object();
  // Seeking goes on after the array so that the rest of the enclosing object is consumed too,
  // leaving read_scroll_page at the next top-level member.
  while (seek_member(scanner, "hits")) {
    scanner.begin_array();
    for (; scanner.next_element(); ++hits) visit_hit(scanner, visit);
  }
  return hits;
}

constexpr std::string_view k_block_type = "cluster_block_exception";
constexpr std::string_view k_rejected_type = "es_rejected_execution_exception";

// What the reason of a rejection for indexing pressure names, at each stage
// of a write (Elasticsearch 7.9 and later); a rejection for a full thread
// pool names none of them.
constexpr std::string_view k_pressure_words[] = {"coordinating_operation_bytes", "primary_operation_bytes",
                                                 "replica_operation_bytes"};

// The "type" and "reason" of an error object.
struct ServerError {
  std::string type;
  std::string reason;
};

// The first character of the next value, or 0 at the end of the text.
char next_value_start(JsonScanner& scanner) {
  scanner.skip_whitespace();
  return scanner.position() < scanner.text().size() ? scanner.text()[scanner.position()] : '\0';
}

ServerError read_error(JsonScanner& scanner) {
  ServerError error;
  std::string key;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    bool wanted = key == "type" || key == "reason";
    // Looking at the first character lets a null or nested value be skipped, which leaves the
    // field empty.
    if (wanted && next_value_start(scanner) == '"') (key == "type" ? error.type : error.reason) = scanner.read_string();
    else scanner.skip_value();
  }
  return error;
}

// A blocked index refuses with 429 or 403 depending on the block: only the
// error's type tells it from overload.
bool counted_as_blocked(std::string_view error_text, BulkOutcome& outcome) {
  JsonScanner scanner(error_text);
  // An item without an error passes empty text, and an error may be a plain string; neither can be
  // a block.
  if (next_value_start(scanner) != '{') return false;
  ServerError error = read_error(scanner);
  if (error.type != k_block_type) return false;
  if (outcome.blocked++ == 0) outcome.block_reason = error.reason;
  return true;
}

// Sorts one item into success, blocked, overloaded or refused. An item without a status keeps 0
// and so counts as refused, unless its error is a block.
void read_bulk_item(JsonScanner& scanner, size_t position, BulkOutcome& outcome) {
  std::string key;
  std::string_view reason;
  long long status = 0;
  scanner.begin_object();
  while (scanner.next_member(key)) {  // the action name: "index"
    scanner.begin_object();
    while (scanner.next_member(key)) {
      if (key == "status") status = scanner.read_whole();
      else if (key == "error") reason = scanner.skip_value_text();
      else scanner.skip_value();
    }
  }
  // The block test must come before the status test, or a block answered with 429 would be listed
  // as overload.
  if ((status >= 200 && status < 300) || counted_as_blocked(reason, outcome)) return;
  if (status == 429) outcome.overloaded.push_back(position);
  else if (outcome.refused++ == 0) outcome.first_refused = position;
  // A refusal's reason outranks an overload's. For statuses 429, 400, 400 the first item's reason
  // is stored, the second replaces it as refused becomes 1, and the third changes nothing.
  if (outcome.first_reason.empty() || (status != 429 && outcome.refused == 1)) outcome.first_reason = reason;
}

}  // namespace

// The visitor may already have received hits when this throws, since a shard failure or timeout
// can follow them in the body. Callers must not treat visited hits as final until it returns.
ScrollPage read_scroll_page(std::string_view body, const HitVisitor& visit) {
  ScrollPage page;
  bool saw_hits = false, saw_shards = false;
  JsonScanner scanner(body);
  std::string key;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    if (key == "_scroll_id") {
      page.scroll_id = scanner.read_string();
    } else if (key == "timed_out") {
      if (read_boolean(scanner)) throw ResponseProblem("the search timed out on the server");
    } else if (key == "_shards") {
      page.shards = check_shards(scanner);
      saw_shards = true;
    } else if (key == "hits") {
      page.hits = visit_hits(scanner, visit);
      saw_hits = true;
    } else {
      scanner.skip_value();
    }
  }
  scanner.expect_end();
  // An empty scroll id is treated like a missing one, while an empty hits array is accepted and
  // gives a count of 0.
  if (!saw_hits || !saw_shards || page.scroll_id.empty())
    throw ResponseProblem("the response lacks \"hits\", \"_shards\" or \"_scroll_id\"");
  return page;
}

BulkOutcome read_bulk_response(std::string_view body, size_t sent) {
  BulkOutcome outcome;
  size_t items = 0;
  JsonScanner scanner(body);
  std::string key;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    if (key == "errors") {
      // Returning here leaves the remaining text unread, so the item count is not compared with
      // the number sent.
      if (!read_boolean(scanner)) return outcome;  // every document was indexed
    } else if (key == "items") {
      scanner.begin_array();
      while (scanner.next_element()) read_bulk_item(scanner, items++, outcome);
    } else {
      scanner.skip_value();
    }
  }
  // Positions in the outcome refer to the order of the documents sent, which holds only if there
  // is one item for each.
  if (items != sent)
    throw ResponseProblem("the server answered for " + std::to_string(items) + " of " + std::to_string(sent) +
                          " documents");
  return outcome;
}

namespace {

// The error object of an error answer to a whole request; nothing for any
// other text.
std::optional<ServerError> request_error(std::string_view body) {
  // A body that isn't JSON, such as an HTML error page, counts as having no error object instead
  // of raising an exception.
  try {
    JsonScanner scanner(body);
    scanner.begin_object();
    if (seek_member(scanner, "error") && next_value_start(scanner) == '{') return read_error(scanner);
  } catch (const JsonSyntaxError&) {
  }
  return std::nullopt;
}

// Both the type and one of the words must match, because a full thread pool is rejected under the
// same type.
bool names_indexing_pressure(const ServerError& error) {
  if (error.type != k_rejected_type) return false;
  return std::any_of(std::begin(k_pressure_words), std::end(k_pressure_words),
                     [&](std::string_view words) { return error.reason.find(words) != std::string::npos; });
}

}  // namespace

// The result can hold an empty string when the block error has no textual reason, so test the
// optional and not its text.
std::optional<std::string> request_block_reason(std::string_view body) {
  std::optional<ServerError> error = request_error(body);
  if (error && error->type == k_block_type) return error->reason;
  return std::nullopt;
}

std::optional<std::string> indexing_pressure_reason(std::string_view body) {
  std::optional<ServerError> error = request_error(body);
  if (error && names_indexing_pressure(*error)) return error->reason;
  return std::nullopt;
}

// Measures each "_source" as raw JSON bytes, and gives 0 for a page without hits. Shards and
// scroll id are not checked, but a malformed hit still throws.
size_t largest_source_bytes(std::string_view body) {
  size_t largest = 0;
  JsonScanner scanner(body);
  scanner.begin_object();
  if (seek_member(scanner, "hits"))
    visit_hits(scanner, [&](const Hit& hit) { largest = std::max(largest, hit.source.size()); });
  return largest;
}
