#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/elastic_client.h"
#include "migrate/copy/family_copy.h"
#include "migrate/copy/index_copy.h"
#include "migrate/copy/sample_transform.h"

// Migrates every index whose name ends with the family's index name that the
// progress file does not list, in name order (up to run.jobs of them at
// once), recording each one as soon as its copy has completed; destination
// indices of the family that are not recorded are first offered for
// deletion. Returns when the whole family is recorded.
void migrate_time_series_indices(const CopyRun& run, const TimeSeriesFamily& family);

// What a family's migration checks before it changes anything (closed source
// indices, recorded indices missing at the destination), for a run to check
// every family before its first change; reads the progress file without
// creating it.
void check_time_series_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name);

// Asks whether the indices may be deleted; any answer but yes is the
// RunFailure "User cancelled migration". Returns them sorted, as asked.
std::vector<std::string> confirm_unknown_status(std::vector<std::string> indices);

// Asks as confirm_unknown_status does, and deletes the indices in one call on
// yes.
void prompt_for_unknown_status(ElasticClient& es, std::vector<std::string> indices);
