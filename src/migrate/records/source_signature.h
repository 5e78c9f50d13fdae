#pragma once

#include <rapidjson/document.h>

#include <string>

#include "client/elastic_client.h"

// What searches see of a source index, in one short text: its uuid and a hash
// of the searchable segments of each shard's primary copy, with their
// document and deletion counts. A write that becomes searchable adds a
// segment or changes the deletions of one, and Lucene never reuses a
// segment's name within a shard, so an index whose content changed never
// keeps its signature. A merge, or a primary moved to another copy, changes
// it too without any change of content: the cost is a needless copy, never a
// missed one.

// The signature of the index as it stands, read without a refresh: writes
// not yet searchable are not in it. Fails as the server requests fail.
std::string source_signature(ElasticClient& es, const std::string& index);

// The same, refreshed first, so that every write made so far is in it.
std::string refreshed_source_signature(ElasticClient& es, const std::string& index);

// The signature part of a _segments response (everything but the uuid); a
// RunFailure when the response lacks the index or a shard's segments.
std::string segments_signature(const rapidjson::Value& response, const std::string& index);
