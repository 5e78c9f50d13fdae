#pragma once

#include <string>

#include "client/elastic_client.h"

// What a Morvane version means, in one place: the Elasticsearch generation
// its instances run on, how documents are read from and written to them, and
// which mapping files describe its indices.
struct MorvaneGeneration {
  int morvane_version;
  int elasticsearch_major;  // what "version"."number" of GET / must start with
  ScanOperation scan;
  BulkOperation bulk;          // nullptr: the tool never writes to this generation
  const char* mapping_prefix;  // relative path before "_<kind>_mapping.json"
};

// The generation of a Morvane version, or nullptr for a version the tool
// does not know.
const MorvaneGeneration* find_generation(long long morvane_version);

// The generation of a version the caller has already checked; a RunFailure
// for any other (a programming error).
const MorvaneGeneration& generation(long long morvane_version);

// The Morvane versions a migration reads from and writes to.
constexpr int k_source_morvane_version = 2;
constexpr int k_destination_morvane_version = 3;
