#include "migrate/index_copy.h"

#include <iostream>
#include <utility>
#include <vector>

void copy_documents(ElasticClient& es_source, ElasticClient& es_destination, const std::string& source_index_name,
                    const std::string& destination_index_name, DocumentTransform data_transform, BulkOperation bulk,
                    ScanOperation scan, long long batch_size, ProgressDisplay& display) {
  const size_t limit = batch_size < 1 ? 1 : static_cast<size_t>(batch_size);
  // Bodies are recycled between batches so their buffers are allocated once.
  std::vector<DocumentBody> batch;
  size_t used = 0;
  DocumentBody incoming;
  auto send = [&] {
    batch.resize(used);
    bulk(es_destination, batch, destination_index_name);
    used = 0;
  };
  scan(es_source, source_index_name, [&](std::string_view source, bool non_finite) {
    incoming.json.assign(source);
    incoming.non_finite = non_finite;
    data_transform(incoming);
    if (used == limit) send();
    if (used < batch.size()) std::swap(batch[used], incoming);
    else batch.push_back(std::move(incoming));
    ++used;
    display.step();
  });
  if (used > 0) send();
}

void migrate_index(ElasticClient& es_source, ElasticClient& es_destination, const std::string& source_index_name,
                   const std::string& destination_index_name, const rapidjson::Value& mapping,
                   const rapidjson::Value& source_aliases, const rapidjson::Value& settings,
                   DocumentTransform data_transform, BulkOperation bulk, ScanOperation scan, long long batch_size) {
  long long documents = count(es_source, source_index_name);
  std::cout << "Migrating " << documents << " documents from " << source_index_name << " to "
            << destination_index_name << std::endl;
  ProgressDisplay display(documents, "classic");
  create_index(es_destination, destination_index_name, mapping, source_aliases, settings);
  copy_documents(es_source, es_destination, source_index_name, destination_index_name, data_transform, bulk, scan,
                 batch_size, display);
  display.close();
}
