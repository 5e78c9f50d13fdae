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

long long copy_documents(ElasticClient& es_source, ElasticClient& es_destination, const std::string& source_index_name,
                    const std::string& destination_index_name, DocumentTransform data_transform, BulkOperation bulk,
                    ScanOperation scan, long long batch_size, ProgressDisplay& display) {
  const size_t limit = batch_size < 1 ? 1 : static_cast<size_t>(batch_size);
  // Bodies are recycled between batches so their buffers are allocated once.
  std::vector<DocumentBody> batch;
  size_t used = 0;
  long long sent = 0;
  DocumentBody incoming;
  auto send = [&] {
    batch.resize(used);
    bulk(es_destination, batch, destination_index_name);
    sent += static_cast<long long>(used);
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
  return sent;
}

void verify_copy(ElasticClient& es_destination, const std::string& index_name, const std::string& created_uuid,
                 long long sent) {
  const std::string where = "index " + index_name + " at " + es_destination.shown_host;
  const std::string stop = ". The copy is incomplete and the index is not recorded as migrated: run the same command "
                           "again to copy it afresh.";
  std::string uuid = index_uuid(es_destination, index_name);
  if (uuid != created_uuid)
    throw RunFailure("The " + where + " is no longer the index this run created (uuid " + created_uuid + ", now " +
                     uuid + "): it was deleted and created again during the copy" + stop);
  refresh(es_destination, index_name);
  long long found = count(es_destination, index_name);
  if (found != sent)
    throw RunFailure("The " + where + " holds " + std::to_string(found) + " documents after the copy, but " +
                     std::to_string(sent) + " were sent" + stop);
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
  std::string created_uuid = index_uuid(es_destination, destination_index_name);
  long long sent = copy_documents(es_source, es_destination, source_index_name, destination_index_name, data_transform,
                                  bulk, scan, batch_size, display);
  display.close();
  verify_copy(es_destination, destination_index_name, created_uuid, sent);
}
