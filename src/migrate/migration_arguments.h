#pragma once

#include <string>
#include <vector>

#include "argument_row.h"
#include "client/elastic_client.h"
#include "parsed_arguments.h"

// The arguments that name what a migration moves, shared by the commands that
// migrate and that verify a migration so both read the same historian the
// same way.

// The prefixes of the connection options of migrate and verify, one per
// server, in help order.
inline constexpr const char* k_migration_connection_prefixes[] = {"source_", "destination_"};

// The two server URLs, the three index names, the new tag index name and the
// three phase skips, in help order.
std::vector<ArgumentRow> migration_argument_rows();

// The own arguments of migrate and of verify, in help order.
std::vector<ArgumentRow> migrate_argument_rows();
std::vector<ArgumentRow> verify_argument_rows();

// `own` followed by the connection options under each prefix: every row the
// command is registered with, for its echo and its report to read which
// values are secrets and which are URLs.
std::vector<ArgumentRow> with_connection_options(std::vector<ArgumentRow> own);

// Fails unless the tag index name matches exactly one source index.
void check_source_tag_index(ElasticClient& source, const std::string& name);
