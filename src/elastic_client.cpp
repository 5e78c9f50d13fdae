/*
 * Talks to an Elasticsearch server over HTTP: it manages indices, scrolls through the documents of
 * an index and writes documents in bulk. Operations name their request for messages, encode the
 * index expression into the path and send it through the client's connection; a bad transport,
 * status or body ends in RunFailure with the client's secrets masked. Small answers are parsed
 * into a document, while scan and bulk answers are walked as text, so bodies keep their spelling.
 * Bulk writes resend the documents answered with 429 and fail on other refusals.
 */
#include "elastic_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "json_scan.h"
#include "json_util.h"
#include "run_failure.h"
#include "url.h"

namespace {

constexpr int k_scan_page_size = 2000;
// Each page request renews this time, so it bounds the handling of one page and not the whole
// scan.
constexpr const char* k_scroll_keep_alive = "5m";
// 64 MiB, compared before a body is added, so a request can pass it by its last document.
constexpr size_t k_max_bulk_request_bytes = 64u << 20;
// Compared with the joined names before they are encoded into the path, hence lower than the 4 KB
// of the request line.
constexpr size_t k_max_delete_path_bytes = 3000;

// What a failure message calls the request: the operation and its target.
struct RequestName {
  const char* operation;
  std::string expression;
};

// Gives "count of 'logs' on HOST", but "info on HOST", as info has no target. For other operations
// an empty expression is still shown as '' so that the message reveals it.
std::string describe(const ElasticClient& es, const RequestName& request) {
  std::string text = request.operation;
  if (!request.expression.empty() || std::string_view(request.operation) != "info")
    text += " of '" + request.expression + "'";
  return text + " on " + es.shown_host;
}

// Server and transport errors can quote what was sent, so the client's secrets are masked in the
// finished text. The length check also keeps an empty secret out of the loop: it would match at
// every position and the loop would not end.
std::string scrub(const ElasticClient& es, std::string text) {
  for (const auto& secret : es.secrets) {
    if (secret.size() < 3) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// Control characters become spaces, so a server's text cannot break the message into several
// lines. The loop variable is unsigned because bytes of 0x80 and up could otherwise compare as
// negative and turn into spaces too.
std::string printable(std::string_view text, size_t limit = 300) {
  std::string out;
  for (unsigned char c : text.substr(0, limit)) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (text.size() > limit) out += "...";
  return out;
}

// The server's own words for an error response: type and reason when it sent them.
std::string server_error(const HttpResult& result) {
  // Falls back step by step: an error string, then type and reason, then the start of the raw
  // body. A 404 with both fields reads "HTTP 404 index_not_found_exception: no such index".
  std::string detail = "HTTP " + std::to_string(result.status);
  rapidjson::Document doc;
  std::string parse_error;
  if (!result.body.empty() && parse_json(result.body, doc, parse_error) && doc.IsObject() && doc.HasMember("error")) {
    const auto& error = doc["error"];
    if (error.IsString()) return detail + " " + printable(error.GetString());
    if (error.IsObject()) {
      if (error.HasMember("type") && error["type"].IsString()) detail += std::string(" ") + error["type"].GetString();
      if (error.HasMember("reason") && error["reason"].IsString())
        detail += std::string(": ") + printable(error["reason"].GetString());
      return detail;
    }
  }
  // Answers to HEAD requests, as index_exists sends them, carry no body.
  if (result.body.empty()) return detail + " with an empty body";
  return detail + ": " + printable(result.body);
}

// Masks the whole message at once, so a secret in the target's name is covered as well as one in
// `what`. Since it does not return, callers need no code after it.
[[noreturn]] void fail(const ElasticClient& es, const RequestName& request, const std::string& what) {
  throw RunFailure(scrub(es, describe(es, request) + " failed: " + what));
}

// The status means something only once the transport has succeeded, so that is checked first.
void check_status(const ElasticClient& es, const RequestName& request, const HttpResult& result) {
  if (!result.transport_ok) fail(es, request, result.transport_error);
  if (result.status < 200 || result.status >= 300) fail(es, request, server_error(result));
}

rapidjson::Document parse_object(const ElasticClient& es, const RequestName& request, const HttpResult& result) {
  check_status(es, request, result);
  rapidjson::Document doc;
  std::string error;
  if (!parse_json(result.body, doc, error)) fail(es, request, "the response is not JSON: " + error);
  // Callers look up members right away, which RapidJSON permits only on an object.
  if (!doc.IsObject()) fail(es, request, "the response is not a JSON object");
  return doc;
}

// Without a name the path would address something other than an index; a delete, for instance,
// would go to "/".
std::string require_expression(const ElasticClient& es, const RequestName& request) {
  if (request.expression.empty()) fail(es, request, "the index expression is empty");
  return "/" + encode_path_segment(request.expression);
}

// The suffix is added after the expression is encoded, so its slashes and query characters reach
// the server unchanged.
rapidjson::Document get_object(ElasticClient& es, const char* operation, const std::string& expression,
                               const char* suffix) {
  RequestName request{operation, expression};
  std::string path = require_expression(es, request) + suffix;
  return parse_object(es, request, es.http.request(HttpMethod::get, path));
}

// Rounding a double beyond the range of the result has no defined value, so large ones, infinity
// included, stop at 9e15. NaN is not caught here; the caller has to refuse it first.
long clamp_to_long(double value) {
  return value >= 9.0e15 ? 9'000'000'000'000'000L : static_cast<long>(std::llround(value));
}

}  // namespace

std::unique_ptr<ElasticClient> make_elastic_client(int version, const std::string& host,
                                                   const ClientSettings& settings) {
  HttpSettings http;
  if (settings.request_timeout) {
    // Written as a negation so that NaN is refused too: it compares false with everything, and `<=
    // 0` would let it through.
    if (!(*settings.request_timeout > 0)) throw RunFailure("request_timeout must be greater than 0 seconds");
    // A tiny timeout such as 0.0004 seconds rounds to 0 ms and is raised to 1, so a positive
    // setting does not turn into zero.
    http.timeout_ms = std::max(1L, clamp_to_long(*settings.request_timeout * 1000.0));
  }
  if (settings.retry_on_timeout) http.retry_on_timeout = *settings.retry_on_timeout;
  if (settings.max_retries) {
    if (*settings.max_retries < 0) throw RunFailure("max_retries must not be negative");
    http.max_retries = static_cast<long>(*settings.max_retries);
  }
  http.bearer_token = settings.bearer_auth;
  http.basic_auth = settings.basic_auth;
  std::string base = normalize_host_url(host);
  // These are the strings scrub() masks: the bearer token and the second half of basic_auth, but
  // not its first half.
  std::vector<std::string> secrets;
  if (settings.bearer_auth) secrets.push_back(*settings.bearer_auth);
  if (settings.basic_auth) secrets.push_back(settings.basic_auth->second);
  // Messages get the redacted URL, while the connection needs the full one.
  return std::unique_ptr<ElasticClient>(
      new ElasticClient{version, redact_url(base), std::move(secrets), HttpConnection(base, std::move(http))});
}

rapidjson::Document info(ElasticClient& es) {
  RequestName request{"info", ""};
  return parse_object(es, request, es.http.request(HttpMethod::get, "/"));
}

// With missing_is_empty the server is asked to pass over names it does not have instead of
// answering with an error.
rapidjson::Document get_alias(ElasticClient& es, const std::string& expression, bool missing_is_empty) {
  return get_object(es, "get_alias", expression, missing_is_empty ? "/_alias?ignore_unavailable=true" : "/_alias");
}

rapidjson::Document get_index(ElasticClient& es, const std::string& expression) {
  return get_object(es, "get_index", expression, "");
}

rapidjson::Document get_settings(ElasticClient& es, const std::string& expression) {
  return get_object(es, "get_settings", expression, "/_settings");
}

void put_settings(ElasticClient& es, const std::string& expression, const rapidjson::Value& body) {
  RequestName request{"put_settings", expression};
  std::string path = require_expression(es, request) + "/_settings";
  check_status(es, request, es.http.request(HttpMethod::put, path, to_json(body)));
}

// Hands the expression to the server as given, so a wildcard or a comma list can delete several
// indices. The overload below refuses commas within a name.
void delete_index(ElasticClient& es, const std::string& expression) {
  RequestName request{"delete_index", expression};
  check_status(es, request, es.http.request(HttpMethod::del, require_expression(es, request)));
}

// The requests are independent: when a later one fails, the indices named in earlier ones are
// already deleted. An empty list sends nothing.
void delete_index(ElasticClient& es, const std::vector<std::string>& names) {
  // Long lists go in several requests: servers refuse request lines over 4 KB.
  std::string joined;
  // Returns early on an empty list, which would otherwise send the delete to "/".
  auto flush = [&] {
    if (joined.empty()) return;
    RequestName request{"delete_index", joined};
    std::string path = "/" + encode_path_segment(joined);
    check_status(es, request, es.http.request(HttpMethod::del, path));
    joined.clear();
  };
  for (const auto& name : names) {
    // A comma inside a name would make the server read it as two names.
    if (name.empty() || name.find(',') != std::string::npos) fail(es, {"delete_index", name}, "invalid index name");
    // The 1 is the comma: 2,990 bytes joined plus a name of 10 make 3,001, so the list is sent
    // first. A name longer than the limit goes alone.
    if (!joined.empty() && joined.size() + name.size() + 1 > k_max_delete_path_bytes) flush();
    joined += (joined.empty() ? "" : ",") + name;
  }
  flush();
}

bool index_exists(ElasticClient& es, const std::string& name) {
  RequestName request{"index_exists", name};
  HttpResult result = es.http.request(HttpMethod::head, require_expression(es, request));
  // Here 404 is an answer and not a failure, so it must be handled before check_status, which
  // would throw on it.
  if (result.transport_ok && result.status == 404) return false;
  check_status(es, request, result);
  return true;
}

void create_index(ElasticClient& es, const std::string& name, const rapidjson::Value& mappings,
                  const rapidjson::Value& aliases, const rapidjson::Value& settings) {
  RequestName request{"create_index", name};
  std::string body = "{\"settings\":" + to_json(settings) + ",\"mappings\":" + to_json(mappings) +
                     ",\"aliases\":" + to_json(aliases) + "}";
  // Not to be replayed: had the first attempt reached the server, the second would fail because
  // the index already exists.
  HttpResult result = es.http.request(HttpMethod::put, require_expression(es, request), body,
                                      "application/json", Replay::unsafe);
  check_status(es, request, result);
}

long long count(ElasticClient& es, const std::string& name) {
  rapidjson::Document doc = get_object(es, "count", name, "/_count");
  const auto& value = json_member(doc, "count", describe(es, {"count", name}));
  // A fraction, a string or a negative number is refused rather than converted.
  if (!value.IsInt64() || value.GetInt64() < 0) fail(es, {"count", name}, "\"count\" is not a whole number");
  return value.GetInt64();
}

// ---- scan ------------------------------------------------------------------

namespace {

struct ScrollPage {
  // Names the server's scroll context; needed to fetch the next page and to clear the context.
  std::string scroll_id;
  // Zero marks the end of the scan.
  size_t hits = 0;
};

// A search can answer 200 although some shards gave nothing, and their documents would be missing
// unnoticed. Both signs count: with total 5, successful 4 and failed 0 the message says 1 of 5
// shards failed.
void check_shards(const ElasticClient& es, const RequestName& request, JsonScanner& scanner) {
  long long total = -1, successful = -1, failed = 0;
  std::string key, first_failure;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    if (key == "total") total = scanner.read_whole();
    else if (key == "successful") successful = scanner.read_whole();
    else if (key == "failed") failed = scanner.read_whole();
    else if (key == "failures") {
      // Keeps the failures as raw JSON text, which printable() later shortens for the message.
      size_t start = scanner.position();
      scanner.skip_value();
      first_failure = std::string(scanner.text().substr(start, scanner.position() - start));
    } else scanner.skip_value();
  }
  if (failed > 0 || successful < total)
    fail(es, request, std::to_string(std::max(failed, total - successful)) + " of " + std::to_string(total) +
                          " shards failed " + printable(first_failure));
}

// The outer "hits" is an object whose own "hits" member is the array, so this starts inside the
// outer one. `key` is shared by both levels, which works because each loop reads it afresh before
// comparing.
void visit_hits(const ElasticClient& es, const RequestName& request, JsonScanner& scanner, ScrollPage& page,
                const HitVisitor& visit) {
  std::string key;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    if (key != "hits") {
      scanner.skip_value();
      continue;
    }
    scanner.begin_array();
    while (scanner.next_element()) {
      bool found = false;
      scanner.begin_object();
      while (scanner.next_member(key)) {
        if (key != "_source") {
          scanner.skip_value();
          continue;
        }
        // The body must start at its opening brace, not at blanks before it.
        scanner.skip_whitespace();
        size_t start = scanner.position();
        // The flag gathers over all that was scanned, so without this reset one body with NaN
        // would mark the bodies after it.
        scanner.reset_non_finite();
        if (scanner.skip_value() != JsonKind::object) fail(es, request, "a hit's \"_source\" is not an object");
        // The text lies in the response, which the next page replaces, so a view of it must not be
        // kept beyond the call.
        visit(scanner.text().substr(start, scanner.position() - start), scanner.saw_non_finite());
        found = true;
      }
      // Going on would drop the document from the scan without a word.
      if (!found) fail(es, request, "a hit has no \"_source\"");
      ++page.hits;
    }
  }
}

// Walks one page: checks that no shard failed and hands every hit to the visitor.
ScrollPage read_page(const ElasticClient& es, const RequestName& request, const HttpResult& result,
                     const HitVisitor& visit) {
  check_status(es, request, result);
  ScrollPage page;
  // Members may come in any order, so what was seen is judged after the loop. The visitor may
  // therefore have received hits of a page that then fails.
  bool saw_hits = false, saw_shards = false;
  try {
    JsonScanner scanner(result.body);
    std::string key;
    scanner.begin_object();
    while (scanner.next_member(key)) {
      if (key == "_scroll_id") {
        page.scroll_id = scanner.read_string();
      } else if (key == "timed_out") {
        // After skip_value the position is just behind the value, so a true value occupies the
        // four characters before it.
        if (scanner.skip_value() == JsonKind::boolean && result.body.compare(scanner.position() - 4, 4, "true") == 0)
          fail(es, request, "the search timed out on the server");
      } else if (key == "_shards") {
        check_shards(es, request, scanner);
        saw_shards = true;
      } else if (key == "hits") {
        visit_hits(es, request, scanner, page, visit);
        saw_hits = true;
      } else {
        scanner.skip_value();
      }
    }
    // Text after the closing brace makes the response invalid.
    scanner.expect_end();
  } catch (const JsonSyntaxError& e) {
    fail(es, request, std::string("the response is not valid JSON: ") + e.what());
  }
  // Without an id neither the next page could be fetched nor the context cleared.
  if (!saw_hits || !saw_shards || page.scroll_id.empty())
    fail(es, request, "the response lacks \"hits\", \"_shards\" or \"_scroll_id\"");
  return page;
}

// Clears the server's scroll context when the scan ends, however it ends.
class ScrollContext {
 public:
  explicit ScrollContext(ElasticClient& es) : m_es(es) {}
  ~ScrollContext() {
    // No id was set when the first page failed, so there is nothing to name in the request.
    if (m_id.empty()) return;
    std::string body = "{\"scroll_id\":[" + json_quote(m_id) + "]}";
    // The answer is ignored: a context that was not cleared expires with its keep-alive time.
    m_es.http.request(HttpMethod::del, "/_search/scroll", body);
  }
  void set(std::string id) { m_id = std::move(id); }
  const std::string& id() const { return m_id; }

 private:
  ElasticClient& m_es;
  std::string m_id;
};

void scroll_all(ElasticClient& es, const std::string& index, const HitVisitor& visit, const char* extra_query) {
  RequestName request{"scan", index};
  std::string path = require_expression(es, request) + "/_search?scroll=" + k_scroll_keep_alive +
                     "&size=" + std::to_string(k_scan_page_size) + extra_query;
  // Declared before the loop so that its destructor runs on the normal return and also when a page
  // or the visitor throws.
  ScrollContext context(es);
  // Sorting by _doc takes documents in index order, the cheapest order for a scroll. Unlike the
  // page requests below, sending this one twice loses no page, as it opens a new scroll at the
  // start.
  HttpResult result = es.http.request(HttpMethod::post, path, "{\"sort\":[\"_doc\"]}");
  while (true) {
    ScrollPage page = read_page(es, request, result, visit);
    // The server may send a new id with each page, and the latest is the one to use.
    context.set(page.scroll_id);
    // Only an empty page ends the scan, not a short one: 4,500 documents come as 2,000, 2,000, 500
    // and 0 hits.
    if (page.hits == 0) return;
    std::string body = std::string("{\"scroll\":\"") + k_scroll_keep_alive + "\",\"scroll_id\":" + json_quote(context.id()) + "}";
    // A page request that may have reached the server is never sent twice:
    // the server would move on and the page would be lost.
    result = es.http.request(HttpMethod::post, "/_search/scroll", body, "application/json", Replay::unsafe);
  }
}

}  // namespace

void scan_v2(ElasticClient& es, const std::string& index, const HitVisitor& visit) {
  scroll_all(es, index, visit, "");
}

// The parameter asks for the total of hits as a plain number; visit_hits skips that member in
// either form.
void scan_v3(ElasticClient& es, const std::string& index, const HitVisitor& visit) {
  scroll_all(es, index, visit, "&rest_total_hits_as_int=true");
}

// Version 2 has its own scan; any other number gets the one for version 3.
ScanOperation scan_operation(int version) { return version == 2 ? scan_v2 : scan_v3; }

// ---- bulk ------------------------------------------------------------------

namespace {

struct BulkOutcome {
  std::vector<size_t> overloaded;  // positions refused with 429, to send again
  // Documents answered with neither a 2xx status nor 429; sending them again is not tried.
  size_t refused = 0;
  // Raw JSON of the "error" member, not yet shortened.
  std::string first_reason;
};

// Adds the two lines of one document. The action line has no "_id", so the server assigns one, and
// a document sent twice would be stored twice.
void append_body(std::string& request, const DocumentBody& body) {
  static const std::string k_action = "{\"index\":{}}\n";
  request += k_action;
  // Line breaks are removed from here on only; those ending the earlier lines of the request must
  // stay.
  size_t start = request.size();
  if (body.non_finite) request += with_finite_tokens(body.json);
  else request += body.json;
  // A body indexed with line breaks between its tokens would split the
  // NDJSON line; inside strings a raw line break cannot occur.
  if (request.find_first_of("\r\n", start) != std::string::npos) {
    auto tail = std::remove_if(request.begin() + start, request.end(), [](char c) { return c == '\n' || c == '\r'; });
    request.erase(tail, request.end());
  }
  // The bulk format wants a line break after the last line too.
  request += '\n';
}

// An item looks like {"index":{"status":201}}, so the outer loop reads the action name and the
// inner one its result. With no "status" the value stays 0 and the document counts as refused.
void read_bulk_item(JsonScanner& scanner, size_t position, BulkOutcome& outcome) {
  std::string key, reason;
  long long status = 0;
  scanner.begin_object();
  while (scanner.next_member(key)) {  // the action name: "index"
    scanner.begin_object();
    while (scanner.next_member(key)) {
      if (key == "status") {
        status = scanner.read_whole();
      } else if (key == "error") {
        size_t start = scanner.position();
        scanner.skip_value();
        reason = std::string(scanner.text().substr(start, scanner.position() - start));
      } else {
        scanner.skip_value();
      }
    }
  }
  if (status >= 200 && status < 300) return;
  // 429 means the server was too busy, so the document can be sent again unchanged.
  if (status == 429) {
    outcome.overloaded.push_back(position);
    if (outcome.first_reason.empty()) outcome.first_reason = reason;
    return;
  }
  // The first lasting refusal replaces a reason left by a 429: if item 0 is overloaded and item 3
  // is malformed, the message gives the reason of item 3.
  if (outcome.refused++ == 0 || outcome.first_reason.empty()) outcome.first_reason = reason;
}

BulkOutcome read_bulk_response(const ElasticClient& es, const RequestName& request, const HttpResult& result,
                               size_t sent) {
  check_status(es, request, result);
  BulkOutcome outcome;
  size_t items = 0;
  bool errors = true;
  try {
    JsonScanner scanner(result.body);
    std::string key;
    scanner.begin_object();
    while (scanner.next_member(key)) {
      if (key == "errors") {
        // Blanks are skipped first so that the compared text is exactly the value.
        size_t start = (scanner.skip_whitespace(), scanner.position());
        scanner.skip_value();
        errors = result.body.compare(start, scanner.position() - start, "false") != 0;
        if (!errors) return outcome;  // every document was indexed
      } else if (key == "items") {
        scanner.begin_array();
        while (scanner.next_element()) read_bulk_item(scanner, items++, outcome);
      } else {
        scanner.skip_value();
      }
    }
  } catch (const JsonSyntaxError& e) {
    fail(es, request, std::string("the response is not valid JSON: ") + e.what());
  }
  // Answers are matched to documents by their order alone, so a missing one would leave a
  // document's fate unknown.
  if (items != sent)
    fail(es, request, "the server answered for " + std::to_string(items) + " of " + std::to_string(sent) + " documents");
  return outcome;
}

// Sends bodies[positions] in one request; returns the positions to send again.
std::vector<size_t> send_bulk(ElasticClient& es, const RequestName& request, const std::vector<DocumentBody>& bodies,
                              const std::vector<size_t>& positions, std::string& outcome_reason) {
  // filter_path keeps the answer down to the members that are read here.
  std::string path = "/" + encode_path_segment(request.expression) + "/_bulk?filter_path=errors,items.*.status,items.*.error";
  std::vector<size_t> again;
  size_t begin = 0;
  std::string payload;
  while (begin < positions.size()) {
    payload.clear();
    size_t end = begin;
    // The first document is taken whatever its size, so the loop advances even when one body
    // exceeds the limit. A payload of 63 MiB still takes a body of 5 MiB and goes out at 68.
    while (end < positions.size() && (end == begin || payload.size() < k_max_bulk_request_bytes))
      append_body(payload, bodies[positions[end++]]);
    // Not to be replayed: a repeat of a request that had arrived would store its documents a
    // second time.
    HttpResult result = es.http.request(HttpMethod::post, path, payload, "application/x-ndjson", Replay::unsafe);
    BulkOutcome outcome = read_bulk_response(es, request, result, end - begin);
    // Documents accepted before this point stay in the index.
    if (outcome.refused > 0)
      fail(es, request, std::to_string(outcome.refused) + " documents were refused by the server, first reason: " +
                            printable(outcome.first_reason, 500));
    // Turns a position in this request into one in `bodies`: with begin 100, overloaded item 3 is
    // positions[103].
    for (size_t i : outcome.overloaded) again.push_back(positions[begin + i]);
    if (!outcome.first_reason.empty()) outcome_reason = outcome.first_reason;
    begin = end;
  }
  return again;
}

}  // namespace

void bulk_v3(ElasticClient& es, const std::vector<DocumentBody>& bodies, const std::string& index) {
  if (bodies.empty()) return;
  RequestName request{"bulk", index};
  // Called only for its check that the index name is not empty; the path is built in send_bulk.
  require_expression(es, request);
  std::vector<size_t> positions(bodies.size());
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::string reason;
  for (long attempt = 0;; ++attempt) {
    // Narrows the list to the documents refused with 429, so those accepted are not sent again.
    positions = send_bulk(es, request, bodies, positions, reason);
    if (positions.empty()) return;
    // The first sending is no retry: with max_retries 3 the documents are sent up to four times.
    if (attempt >= es.http.settings().max_retries)
      fail(es, request, std::to_string(positions.size()) + " documents were refused by the server (overloaded) after " +
                            std::to_string(attempt) + " retries, first reason: " + printable(reason, 500));
    // Waits 200, 400, 800, 1,600 and 3,200 ms, then 5,000 each time, as 200 << 5 gives 6,400 and
    // is capped. Limiting the shift to 5 keeps it in range for large retry counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(200L << std::min(attempt, 5L), 5000L)));
  }
}

// Writing is refused when the function is chosen, before any document is sent.
BulkOperation bulk_operation(int version) {
  if (version != 3) throw RunFailure("Writing documents is only supported for Morvane version 3");
  return bulk_v3;
}
