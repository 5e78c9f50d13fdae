#include "migrate/time_series_migration.h"

#include <algorithm>
#include <iostream>

#include "confirmation_prompt.h"
#include "json_util.h"
#include "migrate/index_copy.h"
#include "migrate/index_family.h"
#include "migrate/progress_file.h"
#include "run_failure.h"

void prompt_for_unknown_status(ElasticClient& es, std::vector<std::string> indices) {
  std::sort(indices.begin(), indices.end());
  if (!confirm("The following indices have an unknown migration state and must be deleted before resuming", indices,
               "Confirm deletion? (y/n)"))
    throw RunFailure("User cancelled migration");
  delete_index(es, indices);
}

const rapidjson::Value& index_settings_of(const rapidjson::Value& response, const std::string& index_name,
                                          const std::string& context) {
  const auto& entry = json_member(response, index_name, context);
  return json_member(json_member(entry, "settings", context + " of " + index_name), "index",
                     context + " of " + index_name);
}

rapidjson::Document target_settings(const rapidjson::Value& source_index_settings,
                                     std::optional<long long> number_of_shards,
                                     std::optional<long long> number_of_replicas, const std::string& context) {
  rapidjson::Document settings(rapidjson::kObjectType);
  auto& allocator = settings.GetAllocator();
  auto add = [&](const char* name, std::optional<long long> override_value) {
    rapidjson::Value value;
    if (override_value) value.SetInt64(*override_value);
    else value.CopyFrom(json_member(source_index_settings, name, context), allocator);
    settings.AddMember(rapidjson::StringRef(name), value, allocator);
  };
  add("number_of_replicas", number_of_replicas);
  add("number_of_shards", number_of_shards);
  return settings;
}

void migrate_time_series_indices(ElasticClient& es_source, ElasticClient& es_destination,
                                 const rapidjson::Value& index_mapping, const std::string& index_name,
                                 DocumentTransform data_transform, BulkOperation bulk, ScanOperation scan,
                                 long long batch_size, std::optional<long long> number_of_shards,
                                 std::optional<long long> number_of_replicas) {
  SourceFamily source = list_source_family(es_source, index_name);
  ProgressFile progress;
  const auto& completed = progress.completed_indices();
  std::vector<std::string> destination_names = list_destination_family(es_destination, index_name);
  check_recorded_indices_present(completed, source.names, destination_names, es_destination);

  std::vector<std::string> partially_complete;
  for (const auto& name : destination_names)
    if (!completed.count(name)) partially_complete.push_back(name);
  if (!partially_complete.empty()) prompt_for_unknown_status(es_destination, partially_complete);

  std::vector<std::string> to_migrate;
  for (const auto& name : source.names)
    if (!completed.count(name)) to_migrate.push_back(name);
  std::cout << "Migrating the following indices:\n";
  for (const auto& name : to_migrate) std::cout << name << '\n';
  std::cout.flush();

  for (const auto& source_name : to_migrate) {
    const std::string& destination_name = no_transform(source_name);
    const auto& aliases =
        json_member(source.listing[source_name.c_str()], "aliases", "get_alias response for " + source_name);
    std::string context = "get_settings response";
    rapidjson::Document response = get_settings(es_source, source_name);
    rapidjson::Document settings = target_settings(index_settings_of(response, source_name, context),
                                                   number_of_shards, number_of_replicas, context + " of " + source_name);
    migrate_index(es_source, es_destination, source_name, destination_name, index_mapping, aliases, settings,
                  data_transform, bulk, scan, batch_size);
    progress.record(destination_name);
  }
}

void check_time_series_family(ElasticClient& es_source, ElasticClient& es_destination, const std::string& index_name) {
  SourceFamily source = list_source_family(es_source, index_name);
  check_recorded_indices_present(ProgressFile::recorded(), source.names,
                                 list_destination_family(es_destination, index_name), es_destination);
}
