#pragma once

#include <string>

#include "client/elastic_client.h"

// What a server said it is when asked.
struct ServerIdentity {
  std::string version;  // "version"."number" as reported
  std::string cluster_uuid;
  std::string cluster_name;
};

struct CheckedServers {
  ServerIdentity source;
  ServerIdentity destination;
};

// Asks both servers what they are before a migration touches anything, and
// refuses a pair it must not use: a source that is not an Elasticsearch 2
// server, a destination that is not an Elasticsearch 7 server (two URLs
// swapped would otherwise offer the source's only copy for deletion), or two
// URLs that reach the same cluster; a side given as a list of URLs whose
// nodes are not all one cluster. The RunFailure names the URL and
// what the server reported. Returns what each server said it is.
CheckedServers check_migration_servers(ElasticClient& source, ElasticClient& destination);

// Refuses, before a migration changes anything, a source or destination
// whose cluster health stays red for a few seconds (an index just created is
// red until its primaries are assigned): the RunFailure names the red
// indices. A yellow one is noted on standard error and allowed.
void check_cluster_health(ElasticClient& source, ElasticClient& destination);
