#include "client/elastic_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "client/api_key.h"
#include "client/base64.h"
#include "client/connection_hint.h"
#include "client/elastic_responses.h"
#include "client/index_list_paths.h"
#include "client/json_scan.h"
#include "client/morvane_generation.h"
#include "client/one_cluster.h"
#include "client/scan_page_size.h"
#include "client/url.h"
#include "json_util.h"
#include "run_failure.h"
#include "transport/http_connection.h"
#include "transport/node_pool.h"

namespace {

constexpr const char* k_scroll_keep_alive = "5m";
// A node refuses a write while its writes in flight pass its indexing
// pressure limit (Elasticsearch 7.9 and later: 10% of the heap, about 51 MB
// on a 512 MB heap). Requests of at most 8 MiB from a copy's two writers stay
// far below it, and already carry thousands of ordinary samples each.
constexpr size_t k_max_bulk_request_bytes = size_t(8) << 20;
constexpr size_t k_max_delete_path_bytes = 3000;

// What a failure message calls the request: the operation and its target.
struct RequestName {
  const char* operation;
  std::string expression;
};

std::string describe(const ElasticClient& es, const RequestName& request) {
  std::string text = request.operation;
  if (!request.expression.empty() || std::string_view(request.operation) != "info")
    text += " of '" + request.expression + "'";
  return text + " on " + es.shown_host;
}

// Messages quote what servers say, and a server may repeat the credentials
// it was sent: every form of a secret is masked.
std::string scrub(const ElasticClient& es, std::string text) {
  for (const auto& secret : es.secrets) {
    if (secret.size() < 3) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// The server's own words for an error response: type and reason when it sent them.
std::string server_error(const HttpResult& result) {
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
  if (result.body.empty()) return detail + " with an empty body";
  return detail + ": " + printable(result.body);
}

[[noreturn]] void fail(const ElasticClient& es, const RequestName& request, const std::string& what) {
  throw RunFailure(scrub(es, describe(es, request) + " failed: " + what));
}

// A secured server's refusal says what went wrong, rarely which option to mend.
std::string with_connection_hint(const ElasticClient& es, const HttpResult& result, const std::string& what) {
  std::string hint = connection_hint(es.http->settings(), result);
  return hint.empty() ? what : what + " (" + hint + ")";
}

void check_status(const ElasticClient& es, const RequestName& request, const HttpResult& result) {
  if (!result.transport_ok) fail(es, request, with_connection_hint(es, result, result.transport_error));
  if (result.status < 200 || result.status >= 300)
    fail(es, request, with_connection_hint(es, result, server_error(result)));
}

// A change whose answer was lost is not sent again (Replay::unsafe); its
// failure says that the server may have made it all the same.
void check_change(const ElasticClient& es, const RequestName& request, const HttpResult& result) {
  if (!result.transport_ok && result.may_have_arrived)
    fail(es, request, result.transport_error + "; the change may have been applied on the server");
  check_status(es, request, result);
}

rapidjson::Document parse_object(const ElasticClient& es, const RequestName& request, const HttpResult& result) {
  check_status(es, request, result);
  rapidjson::Document doc;
  std::string error;
  if (!parse_json(result.body, doc, error)) fail(es, request, "the response is not JSON: " + error);
  if (!doc.IsObject()) fail(es, request, "the response is not a JSON object");
  return doc;
}

std::string require_expression(const ElasticClient& es, const RequestName& request) {
  if (request.expression.empty()) fail(es, request, "the index expression is empty");
  return "/" + encode_path_segment(request.expression);
}

rapidjson::Document get_object(ElasticClient& es, const char* operation, const std::string& expression,
                               const char* suffix) {
  RequestName request{operation, expression};
  std::string path = require_expression(es, request) + suffix;
  return parse_object(es, request, es.http->request(HttpMethod::get, path));
}

long clamp_to_long(double value) {
  return value >= 9.0e15 ? 9'000'000'000'000'000L : static_cast<long>(std::llround(value));
}

// An API key is the handle's one credential: the user info of a URL would
// go out beside it as basic authentication.
void refuse_url_credentials_beside_api_key(const ClientSettings& settings, const std::vector<std::string>& nodes) {
  if (!settings.api_key) return;
  for (const auto& node : nodes)
    if (url_user_info(node))
      throw RunFailure("--" + settings.option_prefix + "api_key cannot be combined with the user name or password in " +
                           "the URL " + redact_url(node) + ": authenticate with one of them",
                       2);
}

}  // namespace

std::unique_ptr<ElasticClient> make_elastic_client(int version, const std::string& host,
                                                   const ClientSettings& settings) {
  HttpSettings http;
  if (settings.request_timeout) {
    if (!(*settings.request_timeout > 0)) throw RunFailure("request_timeout must be greater than 0 seconds");
    http.timeout_ms = std::max(1L, clamp_to_long(*settings.request_timeout * 1000.0));
  }
  if (settings.retry_on_timeout) http.retry_on_timeout = *settings.retry_on_timeout;
  if (settings.max_retries) {
    if (*settings.max_retries < 0) throw RunFailure("max_retries must not be negative");
    http.max_retries = static_cast<long>(*settings.max_retries);
  }
  http.bearer_token = settings.bearer_auth;
  http.basic_auth = settings.basic_auth;
  http.tls = settings.tls;
  http.option_prefix = settings.option_prefix;
  std::vector<std::string> nodes = split_host_list(host);
  refuse_url_credentials_beside_api_key(settings, nodes);
  std::vector<std::string> secrets, shown;
  if (settings.bearer_auth) secrets.push_back(*settings.bearer_auth);
  if (settings.api_key) {
    http.api_key = api_key_credential(*settings.api_key);
    if (!http.api_key) throw RunFailure(api_key_refusal("--" + settings.option_prefix + "api_key"));
    std::vector<std::string> forms = api_key_secrets(*settings.api_key);
    secrets.insert(secrets.end(), forms.begin(), forms.end());
  }
  std::vector<std::optional<std::pair<std::string, std::string>>> credentials{settings.basic_auth};
  for (const auto& node : nodes) {
    credentials.push_back(url_user_info(node));
    shown.push_back(redact_url(node));
  }
  for (const auto& given : credentials) {
    if (!given) continue;
    secrets.push_back(given->second);
    secrets.push_back(base64(given->first + ":" + given->second));  // as in an echoed Authorization header
  }
  std::string shown_host;
  for (const auto& url : shown) shown_host += (shown_host.empty() ? "" : ",") + url;
  std::shared_ptr<ClusterAnchor> anchor = settings.anchor ? settings.anchor : std::make_shared<ClusterAnchor>();
  std::unique_ptr<HttpTransport> transport;
  if (nodes.size() == 1) {
    transport = std::make_unique<HttpConnection>(nodes.front(), http);
  } else {
    auto pool = std::make_unique<NodePool>(
        nodes, shown, http, [http](const std::string& url) { return std::make_unique<HttpConnection>(url, http); });
    pool->check_nodes_with(node_check(anchor));
    transport = std::move(pool);
  }
  return std::make_unique<ElasticClient>(
      ElasticClient{version, shown_host, std::move(secrets), std::move(transport), {}, std::move(nodes), anchor});
}

std::unique_ptr<ElasticClient> node_client(const ElasticClient& es, size_t index) {
  const std::string& url = es.nodes.at(index);
  return std::make_unique<ElasticClient>(ElasticClient{es.version,
                                                       redact_url(url),
                                                       es.secrets,
                                                       std::make_unique<HttpConnection>(url, es.http->settings()),
                                                       {},
                                                       {url},
                                                       es.anchor});
}

rapidjson::Document info(ElasticClient& es) {
  RequestName request{"info", ""};
  return parse_object(es, request, es.http->request(HttpMethod::get, "/"));
}

std::string elected_master(ElasticClient& es) {
  RequestName request{"cluster_state", "_cluster"};
  rapidjson::Document answer =
      parse_object(es, request, es.http->request(HttpMethod::get, "/_cluster/state/master_node"));
  const auto& master = json_member(answer, "master_node", describe(es, request));
  if (!master.IsString()) fail(es, request, "\"master_node\" is not a string");
  return master.GetString();
}

namespace {

// A _cluster/health answer. A wait that ends before the status asked for is
// answered 408 with the health as it is: an answer all the same.
rapidjson::Document health_answer(ElasticClient& es, const RequestName& request, const std::string& path) {
  HttpResult result = es.http->request(HttpMethod::get, path);
  if (result.transport_ok && result.status == 408) result.status = 200;
  return parse_object(es, request, result);
}

}  // namespace

rapidjson::Document cluster_health(ElasticClient& es, long wait_ms) {
  RequestName request{"cluster_health", "_cluster"};
  // The wait ends well within the request's own time-out.
  long wait = std::max(0L, std::min(wait_ms, es.http->settings().timeout_ms / 2));
  return health_answer(es, request,
                       "/_cluster/health?level=indices&filter_path=status,indices.*.status"
                       "&wait_for_status=yellow&timeout=" +
                           std::to_string(wait) + "ms");
}

rapidjson::Document get_alias(ElasticClient& es, const std::string& expression, bool missing_is_empty) {
  // Elasticsearch 7 expands a wildcard to hidden indices in this listing
  // alone; a deletion or new settings by the same wildcard leave them out, and
  // so does the listing (a pattern that starts with a dot still names them).
  std::string suffix =
      generation(es.version).elasticsearch_major >= 7 ? "/_alias?expand_wildcards=open,closed" : "/_alias";
  if (missing_is_empty)
    suffix += suffix.find('?') == std::string::npos ? "?ignore_unavailable=true" : "&ignore_unavailable=true";
  return get_object(es, "get_alias", expression, suffix.c_str());
}

rapidjson::Document get_alias_including_closed(ElasticClient& es, const std::string& expression) {
  return get_object(es, "get_alias", expression, "/_alias?expand_wildcards=open,closed");
}

rapidjson::Document get_index(ElasticClient& es, const std::string& expression) {
  return get_object(es, "get_index", expression, "");
}

rapidjson::Document get_settings(ElasticClient& es, const std::string& expression) {
  return get_object(es, "get_settings", expression, "/_settings");
}

void put_settings(ElasticClient& es, const std::string& expression, const rapidjson::Value& body) {
  RequestName request{"put_settings", expression};
  check_fence(es);
  std::string path = require_expression(es, request) + "/_settings";
  check_change(es, request, es.http->request(HttpMethod::put, path, to_json(body), "application/json", Replay::unsafe));
}

void delete_index(ElasticClient& es, const std::string& expression) {
  RequestName request{"delete_index", expression};
  check_fence(es);
  std::string path = require_expression(es, request);
  check_change(es, request, es.http->request(HttpMethod::del, path, {}, "application/json", Replay::unsafe));
}

void delete_index(ElasticClient& es, const std::vector<std::string>& names) {
  check_fence(es);
  for (const auto& name : names)
    if (name.empty() || name.find(',') != std::string::npos) fail(es, {"delete_index", name}, "invalid index name");
  for (const auto& part : index_list_paths(names, k_max_delete_path_bytes))
    check_change(es, {"delete_index", part.names},
                 es.http->request(HttpMethod::del, part.path, {}, "application/json", Replay::unsafe));
}

bool index_exists(ElasticClient& es, const std::string& name) {
  RequestName request{"index_exists", name};
  HttpResult result = es.http->request(HttpMethod::head, require_expression(es, request));
  if (result.transport_ok && result.status == 404) return false;
  check_status(es, request, result);
  return true;
}

void create_index(ElasticClient& es, const std::string& name, const rapidjson::Value& mappings,
                  const rapidjson::Value& aliases, const rapidjson::Value& settings) {
  RequestName request{"create_index", name};
  check_fence(es);
  std::string body = "{\"settings\":" + to_json(settings) + ",\"mappings\":" + to_json(mappings) +
                     ",\"aliases\":" + to_json(aliases) + "}";
  HttpResult result =
      es.http->request(HttpMethod::put, require_expression(es, request), body, "application/json", Replay::unsafe);
  check_status(es, request, result);
}

long long count(ElasticClient& es, const std::string& name) {
  rapidjson::Document doc = get_object(es, "count", name, "/_count");
  const auto& value = json_member(doc, "count", describe(es, {"count", name}));
  if (!value.IsInt64() || value.GetInt64() < 0) fail(es, {"count", name}, "\"count\" is not a whole number");
  return value.GetInt64();
}

void refresh(ElasticClient& es, const std::string& name) {
  RequestName request{"refresh", name};
  check_status(es, request, es.http->request(HttpMethod::post, require_expression(es, request) + "/_refresh"));
}

std::string index_uuid(ElasticClient& es, const std::string& name) {
  std::string context = describe(es, {"get_settings", name});
  rapidjson::Document doc = get_object(es, "get_settings", name, "/_settings?filter_path=*.settings.index.uuid");
  const auto& index = json_member(json_member(json_member(doc, name, context), "settings", context), "index", context);
  const auto& uuid = json_member(index, "uuid", context);
  if (!uuid.IsString()) fail(es, {"get_settings", name}, "\"uuid\" is not a string");
  return uuid.GetString();
}

rapidjson::Document index_segments(ElasticClient& es, const std::string& name) {
  return get_object(es, "get_segments", name, "/_segments");
}

void check_fence(const ElasticClient& es) {
  if (es.fence) es.fence();
}

// ---- the tool's own documents ----------------------------------------------

namespace {

std::string document_path(const ElasticClient& es, const RequestName& request, const std::string& id) {
  return require_expression(es, request) + "/_doc/" + encode_path_segment(id);
}

std::string on_condition(DocumentVersion expected) {
  return "if_seq_no=" + std::to_string(expected.seq_no) + "&if_primary_term=" + std::to_string(expected.primary_term);
}

long long whole_member(const ElasticClient& es, const RequestName& request, const rapidjson::Value& object,
                       const char* name) {
  const auto& value = json_member(object, name, describe(es, request));
  if (!value.IsInt64()) fail(es, request, std::string("\"") + name + "\" is not a whole number");
  return value.GetInt64();
}

DocumentVersion version_of(const ElasticClient& es, const RequestName& request, const rapidjson::Value& answer) {
  return {whole_member(es, request, answer, "_seq_no"), whole_member(es, request, answer, "_primary_term")};
}

// The version a conditional write left, or nothing when its condition failed.
std::optional<DocumentVersion> written_version(const ElasticClient& es, const RequestName& request,
                                               const HttpResult& result) {
  if (result.transport_ok && result.status == 409) return std::nullopt;
  return version_of(es, request, parse_object(es, request, result));
}

}  // namespace

std::optional<DocumentVersion> create_document(ElasticClient& es, const DocumentAddress& document,
                                               const std::string& body) {
  RequestName request{"create_document", document.index};
  std::string path = document_path(es, request, document.id) + "?op_type=create";
  return written_version(es, request, es.http->clearing_request(HttpMethod::put, path, body));
}

std::optional<DocumentVersion> replace_document(ElasticClient& es, const DocumentAddress& document,
                                                const std::string& body, DocumentVersion expected) {
  RequestName request{"replace_document", document.index};
  std::string path = document_path(es, request, document.id) + "?" + on_condition(expected);
  return written_version(es, request, es.http->clearing_request(HttpMethod::put, path, body));
}

std::optional<StoredDocument> get_document(ElasticClient& es, const DocumentAddress& address) {
  RequestName request{"get_document", address.index};
  HttpResult result = es.http->clearing_request(HttpMethod::get, document_path(es, request, address.id), {});
  if (result.transport_ok && result.status == 404) return std::nullopt;
  rapidjson::Document answer = parse_object(es, request, result);
  StoredDocument document{rapidjson::Document(rapidjson::kObjectType), version_of(es, request, answer)};
  const auto& source = json_member(answer, "_source", describe(es, request));
  if (!source.IsObject()) fail(es, request, "\"_source\" is not an object");
  document.source.CopyFrom(source, document.source.GetAllocator());
  return document;
}

bool delete_document(ElasticClient& es, const DocumentAddress& document, DocumentVersion expected) {
  RequestName request{"delete_document", document.index};
  std::string path = document_path(es, request, document.id) + "?" + on_condition(expected);
  HttpResult result = es.http->clearing_request(HttpMethod::del, path, {});
  if (result.transport_ok && (result.status == 404 || result.status == 409)) return false;
  check_status(es, request, result);
  return true;
}

// ---- scan ------------------------------------------------------------------

namespace {

// Runs a response reader, turning what it finds wrong into a run failure
// that names the request.
template <typename Read>
auto read_response(const ElasticClient& es, const RequestName& request, const HttpResult& result, Read read) {
  check_status(es, request, result);
  try {
    return read(result.body);
  } catch (const JsonSyntaxError& e) {
    fail(es, request, std::string("the response is not valid JSON: ") + e.what());
  } catch (const ResponseProblem& e) {
    fail(es, request, e.what());
  }
}

// Clears the server's scroll context when the scan ends, however it ends,
// Ctrl-C included.
class ScrollContext {
 public:
  explicit ScrollContext(ElasticClient& es) : m_es(es) {}
  ~ScrollContext() {
    if (m_id.empty()) return;
    std::string body = "{\"scroll_id\":[" + json_quote(m_id) + "]}";
    m_es.http->clearing_request(HttpMethod::del, "/_search/scroll", body);
  }
  void set(std::string id) { m_id = std::move(id); }
  // Keeps the scroll id of a page whose reading failed, when it has one.
  void remember_from(std::string_view body) {
    try {
      set(read_scroll_page(body, [](const Hit&) {}).scroll_id);
    } catch (...) {
      // A page that cannot be read names no scroll: the one before, if any, is cleared.
    }
  }
  const std::string& id() const { return m_id; }

 private:
  ElasticClient& m_es;
  std::string m_id;
};

// The documents a page of the index asks for, from their size: the
// primaries' store per document, or the source text of a real document when
// that is larger (stored fields are compressed, so the store understates a
// large document that compresses well). A user allowed to read the index but
// not to monitor it gets no statistics: the document alone decides then.
size_t bytes_per_document(ElasticClient& es, const RequestName& request, const std::string& index_path) {
  size_t per_document = 0;
  HttpResult stats = es.http->request(
      HttpMethod::get,
      index_path + "/_stats/docs,store?filter_path=_all.primaries.docs.count,_all.primaries.store.size_in_bytes");
  if (stats.transport_ok && stats.status == 200) per_document = stored_bytes_per_document(stats.body).value_or(0);
  HttpResult first = es.http->request(HttpMethod::post, index_path + "/_search?size=1", "{\"sort\":[\"_doc\"]}");
  return std::max(per_document, read_response(es, request, first, largest_source_bytes));
}

size_t page_size(ElasticClient& es, const RequestName& request, const std::string& index_path, const ScanScope& scope) {
  const size_t per_document =
      scope.document_bytes ? *scope.document_bytes : bytes_per_document(es, request, index_path);
  return scan_page_size(per_document * std::max<size_t>(scope.scans_at_once, 1));
}

// "&preference=_shards:0,3" for shards 0 and 3; nothing for every shard.
std::string shard_preference(const std::vector<int>& shards) {
  std::string preference;
  for (int shard : shards) preference += (preference.empty() ? "&preference=_shards:" : ",") + std::to_string(shard);
  return preference;
}

// A page read from other shards than those asked for would leave documents
// unread (or read twice) without any failure of its own.
void check_shards_read(const ElasticClient& es, const RequestName& request, const ScanScope& scope,
                       const ScrollPage& page) {
  if (scope.shards.empty() || page.shards == static_cast<long long>(scope.shards.size())) return;
  fail(es, request,
       "the server read " + std::to_string(page.shards) + " shards where " + std::to_string(scope.shards.size()) +
           " were asked for (" + shard_preference(scope.shards).substr(1) + ")");
}

void scroll_all(ElasticClient& es, const ScanScope& scope, const HitVisitor& visit, const char* extra_query) {
  RequestName request{"scan", scope.index};
  std::string index_path = require_expression(es, request);
  std::string path = index_path + "/_search?scroll=" + k_scroll_keep_alive +
                     "&size=" + std::to_string(page_size(es, request, index_path, scope)) + extra_query +
                     shard_preference(scope.shards);
  ScrollContext context(es);
  // The open makes a context at the server: one whose answer never comes
  // back cannot be named to be cleared. So, as a page request, it is not cut
  // short by Ctrl-C once sent, nor sent again once it may have arrived (the
  // first context would stay open for its keep-alive).
  HttpResult result =
      es.http->request(HttpMethod::post, path, "{\"sort\":[\"_doc\"]}", "application/json", Replay::unsafe);
  while (true) {
    ScrollPage page;
    try {
      page = read_response(es, request, result, [&](std::string_view body) { return read_scroll_page(body, visit); });
    } catch (...) {
      // The visit of the page was cut short (a failed write, Ctrl-C): the
      // scroll it opened is cleared all the same.
      context.remember_from(result.body);
      throw;
    }
    context.set(page.scroll_id);
    check_shards_read(es, request, scope, page);
    if (scope.page_read) scope.page_read();
    if (page.hits == 0) return;
    std::string body =
        std::string("{\"scroll\":\"") + k_scroll_keep_alive + "\",\"scroll_id\":" + json_quote(context.id()) + "}";
    // The page read is let go before the next one arrives: a page of large
    // documents would otherwise be held twice.
    result = HttpResult{};
    // A page request that may have reached the server is never sent twice:
    // the server would move on and the page would be lost.
    result = es.http->request(HttpMethod::post, "/_search/scroll", body, "application/json", Replay::unsafe);
  }
}

}  // namespace

namespace {

const char* k_scan_query_v2 = "";
const char* k_scan_query_v3 = "&rest_total_hits_as_int=true";

}  // namespace

void scan_v2(ElasticClient& es, const std::string& index, const HitVisitor& visit) {
  scroll_all(es, {index}, visit, k_scan_query_v2);
}

void scan_v3(ElasticClient& es, const std::string& index, const HitVisitor& visit) {
  scroll_all(es, {index}, visit, k_scan_query_v3);
}

size_t document_bytes(ElasticClient& es, const std::string& index) {
  RequestName request{"scan", index};
  return bytes_per_document(es, request, require_expression(es, request));
}

void scan_shards(ElasticClient& es, const ScanScope& scope, const HitVisitor& visit) {
  scroll_all(es, scope, visit, es.version == k_source_morvane_version ? k_scan_query_v2 : k_scan_query_v3);
}

// ---- bulk ------------------------------------------------------------------

namespace {

void append_body(std::string& request, const DocumentBody& body) {
  static const std::string k_action = "{\"index\":{}}\n";
  // Room made once for the whole line: a large body appended to a request
  // grown by doubling would leave it twice the body's size.
  size_t needed = request.size() + k_action.size() + body.json.size() + 1;
  if (needed > request.capacity()) request.reserve(std::max(needed, 2 * request.capacity()));
  request += k_action;
  append_written_text(request, body);
  request += '\n';
}

// The bulk requests of one round over some of a batch's bodies.
struct BulkRound {
  ElasticClient& es;
  const RequestName& request;
  const std::string& source_index;  // where the bodies come from, for messages
  const std::vector<DocumentBody>& bodies;
  const std::vector<size_t>& positions;  // the bodies this round sends
  std::string path;
  std::string payload;
  std::vector<size_t> again;  // positions refused for overload
  std::string& overload_reason;
  long overload_answers = 0;  // answers that refused some of the round with 429
};

// The pause before a refused write is sent again: growing, at most 5 s.
void back_off(ElasticClient& es, long attempt) {
  es.http->pause(std::chrono::milliseconds(std::min(200L << std::min(attempt, 5L), 5000L)));
}

// The index block setting an operator clears for each block the server names.
struct BlockSetting {
  std::string_view reason_words;
  const char* setting;
};

constexpr BlockSetting k_block_settings[] = {
    {"read-only-allow-delete", "blocks.read_only_allow_delete"},
    {"index write", "blocks.write"},
    {"index read-only", "blocks.read_only"},
};

// The command that clears the block the server names.
std::string unblock_command(const BulkRound& round, const std::string& reason) {
  auto command = [&](const char* setting) {
    return "morvane_tool set_setting " + round.es.shown_host + " " + setting + " false -f " + round.request.expression;
  };
  for (const auto& block : k_block_settings)
    if (reason.find(block.reason_words) != std::string::npos) return command(block.setting);
  return command("blocks.read_only_allow_delete") +
         " (or the same for blocks.write; a block on the whole cluster is in its cluster.blocks settings)";
}

[[noreturn]] void fail_blocked(const BulkRound& round, const std::string& reason) {
  fail(round.es, round.request,
       "the destination index is blocked (read-only / disk watermark), the server said \"" + printable(reason, 500) +
           "\"; free disk space on the server if it is full, then clear the block with: " +
           unblock_command(round, reason));
}

const std::string& source_id(const BulkRound& round, size_t position) {
  return round.bodies[round.positions[position]].source_id;
}

[[noreturn]] void fail_too_large(const BulkRound& round, size_t position) {
  fail(round.es, round.request,
       "the document with source _id \"" + source_id(round, position) +
           "\" is larger than the destination accepts in one request: a request of " +
           std::to_string(round.payload.size()) +
           " bytes holding it alone was refused with HTTP 413 (the server's http.max_content_length, 100mb by "
           "default)");
}

[[noreturn]] void fail_over_pressure_limit(const BulkRound& round, size_t position, long retries,
                                           const std::string& reason) {
  fail(round.es, round.request,
       "the document with source _id \"" + source_id(round, position) + "\" of source index " + round.source_index +
           " is larger than the destination's indexing pressure limit lets in: a request of " +
           std::to_string(round.payload.size()) + " bytes holding it alone was refused with HTTP 429 after " +
           std::to_string(retries) + " retries, the server said \"" + printable(reason, 500) +
           "\"; that limit (indexing_pressure.memory.limit) is 10% of the destination node's heap by default: give "
           "the destination's nodes a larger heap, or raise indexing_pressure.memory.limit in their "
           "elasticsearch.yml, and run the same command again");
}

[[noreturn]] void fail_refused(const BulkRound& round, size_t begin, const BulkOutcome& outcome) {
  fail(round.es, round.request,
       std::to_string(outcome.refused) + " documents were refused by the server, first reason: " +
           printable(outcome.first_reason, 500) + " (document _id \"" +
           source_id(round, begin + outcome.first_refused) + "\" of source index " + round.source_index + ")");
}

// Why a whole request was refused before any of it was written: over the
// server's size limit (413), or over what its indexing pressure limit lets in
// beside the writes in flight (429). Both are sent again in halves.
enum class WholeRefusal { none, too_large, indexing_pressure };

WholeRefusal whole_refusal(const HttpResult& result) {
  if (!result.transport_ok) return WholeRefusal::none;
  if (result.status == 413) return WholeRefusal::too_large;
  if (result.status == 429 && indexing_pressure_reason(result.body)) return WholeRefusal::indexing_pressure;
  return WholeRefusal::none;
}

// A bulk request whose connection broke once it may have reached the server:
// the node that held it is gone or cut off, and what it forwarded to the
// shards names the index by its uuid, so nothing of it can reach an index
// created afresh under the same name. A request that timed out is not one:
// its node may still be working on it.
bool answer_lost(const HttpResult& result) {
  static const CURLcode k_connection_broke[] = {CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_GOT_NOTHING,
                                                CURLE_PARTIAL_FILE, CURLE_SEND_FAIL_REWIND};
  return !result.transport_ok && result.may_have_arrived &&
         std::find(std::begin(k_connection_broke), std::end(k_connection_broke), result.code) !=
             std::end(k_connection_broke);
}

// The failure check_status gives, marked for the copy that may begin again.
[[noreturn]] void fail_answer_lost(const BulkRound& round, const HttpResult& result) {
  throw RunFailure(scrub(round.es, describe(round.es, round.request) +
                                       " failed: " + with_connection_hint(round.es, result, result.transport_error)),
                   1, FailureKind::bulk_answer_lost);
}

// The fence again before every payload, not once per bulk: a run stopped
// between the two must not send what it built before the stop.
HttpResult post_payload(BulkRound& round) {
  check_fence(round.es);
  HttpResult result =
      round.es.http->request(HttpMethod::post, round.path, round.payload, "application/x-ndjson", Replay::unsafe);
  round.overload_answers += result.overloaded_attempts;
  if (result.transport_ok && result.status == 429) ++round.overload_answers;
  return result;
}

void send_range(BulkRound& round, size_t begin, size_t end);

// Sends the payload built for positions [begin, end).
void send_payload(BulkRound& round, size_t begin, size_t end) {
  HttpResult result = post_payload(round);
  // The writes of other writers may fill the node's indexing pressure for a
  // moment: a document alone waits and tries again before it counts as too
  // large.
  long retries = 0;
  for (; end - begin == 1 && whole_refusal(result) == WholeRefusal::indexing_pressure &&
         retries < round.es.http->settings().max_retries;
       ++retries) {
    back_off(round.es, retries);
    result = post_payload(round);
  }
  if (WholeRefusal refusal = whole_refusal(result); refusal != WholeRefusal::none) {
    if (end - begin == 1 && refusal == WholeRefusal::too_large) fail_too_large(round, begin);
    if (end - begin == 1) fail_over_pressure_limit(round, begin, retries, *indexing_pressure_reason(result.body));
    size_t middle = begin + (end - begin) / 2;
    send_range(round, begin, middle);
    send_range(round, middle, end);
    return;
  }
  if (result.transport_ok && result.status >= 400) {
    if (auto block = request_block_reason(result.body)) fail_blocked(round, *block);
  }
  if (answer_lost(result)) fail_answer_lost(round, result);
  size_t sent = end - begin;
  BulkOutcome outcome = read_response(round.es, round.request, result,
                                      [&](std::string_view body) { return read_bulk_response(body, sent); });
  if (outcome.blocked > 0) fail_blocked(round, outcome.block_reason);
  if (outcome.refused > 0) fail_refused(round, begin, outcome);
  for (size_t i : outcome.overloaded) round.again.push_back(round.positions[begin + i]);
  if (!outcome.overloaded.empty()) ++round.overload_answers;
  if (!outcome.first_reason.empty()) round.overload_reason = outcome.first_reason;
}

void send_range(BulkRound& round, size_t begin, size_t end) {
  round.payload.clear();
  for (size_t i = begin; i < end; ++i) append_body(round.payload, round.bodies[round.positions[i]]);
  send_payload(round, begin, end);
}

// About the bytes of the request that starts at positions[begin]: reserved
// at once, the request is not grown by doubling to up to twice its size.
size_t planned_bytes(const BulkRound& round, size_t begin) {
  constexpr size_t k_line_frame = sizeof("{\"index\":{}}\n");  // and the line's end
  size_t bytes = 0;
  for (size_t i = begin; i < round.positions.size() && (i == begin || bytes <= k_max_bulk_request_bytes); ++i)
    bytes += k_line_frame + round.bodies[round.positions[i]].json.size();
  return bytes;
}

// Sends bodies[positions] in requests of at most k_max_bulk_request_bytes (a
// body larger than that goes alone); returns the positions to send again.
std::vector<size_t> send_bulk(BulkRound& round) {
  size_t begin = 0;
  while (begin < round.positions.size()) {
    round.payload.clear();
    round.payload.reserve(planned_bytes(round, begin));
    size_t end = begin;
    while (end < round.positions.size()) {
      size_t before = round.payload.size();
      append_body(round.payload, round.bodies[round.positions[end]]);
      if (end > begin && round.payload.size() > k_max_bulk_request_bytes) {
        round.payload.resize(before);
        break;
      }
      ++end;
    }
    send_payload(round, begin, end);
    begin = end;
  }
  return std::move(round.again);
}

}  // namespace

BulkReceipt bulk_v3(ElasticClient& es, const std::vector<DocumentBody>& bodies, const BulkTarget& target) {
  BulkReceipt receipt;
  if (bodies.empty()) return receipt;
  check_fence(es);
  RequestName request{"bulk", target.index};
  std::string path = require_expression(es, request) + "/_bulk?filter_path=errors,items.*.status,items.*.error";
  std::vector<size_t> positions(bodies.size());
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::string reason;
  for (long attempt = 0;; ++attempt) {
    BulkRound round{es, request, target.source_index, bodies, positions, path, {}, {}, reason};
    positions = send_bulk(round);
    receipt.overload_answers += round.overload_answers;
    if (positions.empty()) return receipt;
    if (attempt >= es.http->settings().max_retries)
      fail(es, request,
           std::to_string(positions.size()) + " documents were refused by the server (overloaded) after " +
               std::to_string(attempt) + " retries, first reason: " + printable(reason, 500));
    back_off(es, attempt);
  }
}

rapidjson::Document index_health(ElasticClient& es, const std::string& name, long wait_seconds) {
  RequestName request{"cluster_health", name};
  std::string path = "/_cluster/health" + require_expression(es, request);
  if (wait_seconds > 0) path += "?wait_for_status=green&timeout=" + std::to_string(wait_seconds) + "s";
  return health_answer(es, request, path);
}
