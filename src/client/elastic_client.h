#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/document_body.h"
#include "client/elastic_responses.h"
#include "transport/http_transport.h"

// What construct_elastic_client hands a client; unset settings keep the
// client's defaults (60 s time-out, no retry on time-out, 3 retries).
class ClusterAnchor;

struct ClientSettings {
  std::optional<double> request_timeout;
  std::optional<bool> retry_on_timeout;
  std::optional<long long> max_retries;
  std::optional<std::string> bearer_auth;
  std::optional<std::pair<std::string, std::string>> basic_auth;
  std::optional<std::string> api_key;  // as given: "id:api_key" or its encoded form
  TlsSettings tls;
  std::string option_prefix;  // how the options were spelled, for the hints of failures
  // The cluster every handle of one side checks its nodes against; none: the
  // handle keeps one of its own.
  std::shared_ptr<ClusterAnchor> anchor;
};

// One client handle: one server (one node, or several nodes of one cluster),
// one Morvane version (2: Elasticsearch 2, 3: Elasticsearch 7), one transport
// (a kept-alive connection per node).
struct ElasticClient {
  int version;
  std::string shown_host;  // the host URL with any password masked, for messages
  std::vector<std::string> secrets;
  std::unique_ptr<HttpTransport> http;
  // Called before every change this handle sends, and by check_fence: throws
  // once the run may no longer change the server (another run took it over).
  // Empty: no condition.
  std::function<void()> fence;
  // The URL of each node the host names (credentials included); one for a
  // single URL.
  std::vector<std::string> nodes;
  // The cluster the nodes of a list are checked against.
  std::shared_ptr<ClusterAnchor> anchor = nullptr;
};

// Builds a handle; `host` is one URL or a comma-separated list of the URLs of
// nodes of one cluster. Fails for a malformed URL or settings out of range.
std::unique_ptr<ElasticClient> make_elastic_client(int version, const std::string& host,
                                                   const ClientSettings& settings);

// A handle on the node at `index` of the handle's list alone, with the same
// version, settings and secrets.
std::unique_ptr<ElasticClient> node_client(const ElasticClient& es, size_t index);

// Every operation below returns what the server answered, or throws a
// RunFailure naming the operation, the index expression, the server and
// what it said. A wildcard that matches nothing gives an empty object.
rapidjson::Document info(ElasticClient& es);
// The node id of the cluster's elected master ("master_node" of the cluster
// state), which every node of one cluster reports alike.
std::string elected_master(ElasticClient& es);
// The cluster's health with a status per index ("status", "indices"), once
// it is yellow or green or after `wait_ms` (at most half the request
// time-out), whichever comes first.
rapidjson::Document cluster_health(ElasticClient& es, long wait_ms);
// With missing_is_empty, a concrete name that names no index matches nothing
// instead of failing with index_not_found_exception.
rapidjson::Document get_alias(ElasticClient& es, const std::string& expression, bool missing_is_empty = false);
// The same listing with closed indices included (an Elasticsearch 2 listing
// leaves them out otherwise).
rapidjson::Document get_alias_including_closed(ElasticClient& es, const std::string& expression);
rapidjson::Document get_index(ElasticClient& es, const std::string& expression);
rapidjson::Document get_settings(ElasticClient& es, const std::string& expression);
void put_settings(ElasticClient& es, const std::string& expression, const rapidjson::Value& body);
void delete_index(ElasticClient& es, const std::string& expression);
void delete_index(ElasticClient& es, const std::vector<std::string>& names);
bool index_exists(ElasticClient& es, const std::string& name);
void create_index(ElasticClient& es, const std::string& name, const rapidjson::Value& mappings,
                  const rapidjson::Value& aliases, const rapidjson::Value& settings);
// The "count" of the index's _count response.
long long count(ElasticClient& es, const std::string& name);
// Makes every document written so far visible to count and search.
void refresh(ElasticClient& es, const std::string& name);
// The uuid the server gave the index when it was created: an index deleted
// and created again under the same name has another.
std::string index_uuid(ElasticClient& es, const std::string& name);
// The index's _segments response: each shard copy's Lucene segments, with
// their document and deletion counts.
rapidjson::Document index_segments(ElasticClient& es, const std::string& name);

// Throws as the handle's fence does once the run may no longer change its
// server; nothing for a handle without a fence.
void check_fence(const ElasticClient& es);

// A document's place in its index's history: a write or deletion made on
// condition of it fails once anyone else has written the document since.
struct DocumentVersion {
  long long seq_no = 0;
  long long primary_term = 0;
};

// Where one of the tool's own documents is kept.
struct DocumentAddress {
  std::string index;
  std::string id;
};

// A document as stored, with its version.
struct StoredDocument {
  rapidjson::Document source;
  DocumentVersion version;
};

// The tool's own bookkeeping documents (the lease of a migration). These
// requests go out even after Ctrl-C (HttpTransport::clearing_request): they
// take, keep and give back what the run holds on the server. Each is
// conditional, so one that arrives twice changes nothing more.
// Writes the document only if none has its id; returns its version, or
// nothing when one exists.
std::optional<DocumentVersion> create_document(ElasticClient& es, const DocumentAddress& document,
                                               const std::string& body);
// Replaces the document only if it still has version `expected`; nothing when
// it has another or is gone.
std::optional<DocumentVersion> replace_document(ElasticClient& es, const DocumentAddress& document,
                                                const std::string& body, DocumentVersion expected);
// The document, or nothing when it or its index does not exist.
std::optional<StoredDocument> get_document(ElasticClient& es, const DocumentAddress& address);
// Deletes the document only if it still has version `expected`; false when it
// has another or is gone.
bool delete_document(ElasticClient& es, const DocumentAddress& document, DocumentVersion expected);

// Reads every document of one index once, page by page, as the visitor
// consumes them; the scroll context is cleared on the server on every path.
// A page holds as many documents as fit in a few megabytes at the index's
// size per document (see scan_page_size.h), at most 2000.
using ScanOperation = void (*)(ElasticClient& es, const std::string& index, const HitVisitor& visit);
// The index a bulk writes into, and the source index its documents come
// from, which a refusal names.
struct BulkTarget {
  std::string index;
  std::string source_index;
};

// Indexes every body as a new document of the index, in requests of at most
// 8 MiB (a larger body goes alone); documents refused for overload (429) are
// sent again within the retry setting, a request refused as too large (413)
// or for the bytes it would add to the node's indexing pressure (429) is sent
// in halves. A blocked index, a document too large alone or any other
// refusal is a RunFailure naming the index, what the server said and, for a
// document, its source _id and `source_index`, where it comes from. Returns
// how often the destination pushed back before it took every body.
struct BulkReceipt {
  // Answers that refused a whole request or some of its items with 429
  // (overloaded, or over the indexing pressure limit), sent again or in halves.
  long overload_answers = 0;
};
using BulkOperation = BulkReceipt (*)(ElasticClient& es, const std::vector<DocumentBody>& bodies,
                                      const BulkTarget& target);

void scan_v2(ElasticClient& es, const std::string& index, const HitVisitor& visit);
void scan_v3(ElasticClient& es, const std::string& index, const HitVisitor& visit);
BulkReceipt bulk_v3(ElasticClient& es, const std::vector<DocumentBody>& bodies, const BulkTarget& target);

// What one of several scans of the same index reads.
struct ScanScope {
  std::string index;
  // The shards read (numbered from 0); every shard of the index when empty.
  std::vector<int> shards = {};
  // The scans reading the index at once: they share one page's bytes, which
  // the server builds in its heap for each of them.
  size_t scans_at_once = 1;
  // Called once a page's hits are visited, before the next page is asked
  // for; none when empty.
  std::function<void()> page_read = nullptr;
  // The bytes a document of the index takes (document_bytes), when measured
  // beforehand; measured as the scan opens when absent.
  std::optional<size_t> document_bytes = std::nullopt;
};

// The bytes one document of the index takes, from which a scan sizes its
// pages: the primaries' store per document, or the source text of a real
// document when that is larger; 0 when the index holds none.
size_t document_bytes(ElasticClient& es, const std::string& index);
// Reads every document of the scope's shards once, as scan_v2 or scan_v3 do
// (by the handle's version) the whole index. Fails, as a failing page does,
// when the server read other shards than those named (a shard number the
// index does not have is read as nothing).
void scan_shards(ElasticClient& es, const ScanScope& scope, const HitVisitor& visit);

// The _cluster/health answer for one index ("status", "timed_out",
// "number_of_data_nodes", ...), after the server waited up to wait_seconds
// (none for 0) for it to be green: an answer where the wait ran out
// ("timed_out": true, HTTP 408) is returned as well.
rapidjson::Document index_health(ElasticClient& es, const std::string& name, long wait_seconds);
