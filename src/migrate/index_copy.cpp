#include "migrate/index_copy.h"

#include <iostream>
#include <utility>
#include <vector>

#include "run_failure.h"

namespace {

// A transform sees one body only; its failure is told with the document's
// place at the source.
void transform(DocumentTransform data_transform, DocumentBody& body, const std::string& index) {
  try {
    data_transform(body);
  } catch (const RunFailure& failure) {
    throw RunFailure(std::string(failure.what()) + " (document _id \"" + body.source_id + "\" of index " + index +
                     ")");
  }
}

}  // namespace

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
  scan(es_source, source_index_name, [&](const Hit& hit) {
    incoming.json.assign(hit.source);
    incoming.source_id.assign(hit.id);
    incoming.non_finite = hit.non_finite;
    transform(data_transform, incoming, source_index_name);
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
