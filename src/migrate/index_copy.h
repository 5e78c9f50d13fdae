#pragma once

#include <rapidjson/document.h>

#include <string>

#include "elastic_client.h"
#include "migrate/sample_transform.h"
#include "progress_display.h"

// Copies one source index into a new destination index created with the
// given mapping, aliases and settings: prints "Migrating N documents from A
// to B", shows a progress display, and writes the transformed bodies in bulk
// calls of at most batch_size documents (one per call when batch_size < 1).
// Returns only once the destination index, refreshed, is still the one this
// copy created and holds exactly the documents sent; otherwise a RunFailure
// says what was found, so the caller never records an incomplete copy.
void migrate_index(ElasticClient& es_source, ElasticClient& es_destination, const std::string& source_index_name,
                   const std::string& destination_index_name, const rapidjson::Value& mapping,
                   const rapidjson::Value& source_aliases, const rapidjson::Value& settings,
                   DocumentTransform data_transform, BulkOperation bulk, ScanOperation scan, long long batch_size);

// The scan-transform-bulk loop of a copy, advancing the display once per
// document read. Every document read is written exactly once; returns how
// many were written.
long long copy_documents(ElasticClient& es_source, ElasticClient& es_destination, const std::string& source_index_name,
                    const std::string& destination_index_name, DocumentTransform data_transform, BulkOperation bulk,
                    ScanOperation scan, long long batch_size, ProgressDisplay& display);

// Fails unless the destination index still has the uuid it was created with
// and, refreshed, holds exactly `sent` documents.
void verify_copy(ElasticClient& es_destination, const std::string& index_name, const std::string& created_uuid,
                 long long sent);
