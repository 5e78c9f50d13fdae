#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "elastic_client.h"
#include "migrate/family_copy.h"
#include "migrate/index_copy.h"
#include "migrate/sample_transform.h"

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

// Asks whether the indices may be deleted and deletes them in one call on
// yes, `before_deletion` (when given) first; any other answer is the
// RunFailure "User cancelled migration".
void prompt_for_unknown_status(ElasticClient& es, std::vector<std::string> indices,
                               const std::function<void()>& before_deletion = {});
