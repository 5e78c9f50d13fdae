#pragma once

#include "elastic_client.h"

// Asks both servers what they are before a migration touches anything, and
// refuses a pair it must not use: a source that is not an Elasticsearch 2
// server, a destination that is not an Elasticsearch 7 server (two URLs
// swapped would otherwise offer the source's only copy for deletion), or two
// URLs that reach the same cluster. The RunFailure names the URL and what the
// server reported.
void check_migration_servers(ElasticClient& source, ElasticClient& destination);
