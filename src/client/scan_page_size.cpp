#include "client/scan_page_size.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "json_util.h"

size_t scan_page_size(size_t bytes_per_document) {
  if (bytes_per_document == 0) return k_max_scan_page_documents;
  return std::clamp<size_t>(k_scan_page_bytes / bytes_per_document, 1, k_max_scan_page_documents);
}

namespace {

// The whole number at `path` below `value`, when every step is there.
std::optional<size_t> whole_at(const rapidjson::Value& value, std::initializer_list<const char*> path) {
  const rapidjson::Value* at = &value;
  for (const char* step : path) {
    if (!at->IsObject() || !at->HasMember(step)) return std::nullopt;
    at = &(*at)[step];
  }
  if (!at->IsUint64()) return std::nullopt;
  return static_cast<size_t>(at->GetUint64());
}

}  // namespace

std::optional<size_t> stored_bytes_per_document(std::string_view stats_body) {
  rapidjson::Document stats;
  std::string error;
  if (!parse_json(stats_body, stats, error)) return std::nullopt;
  auto documents = whole_at(stats, {"_all", "primaries", "docs", "count"});
  auto bytes = whole_at(stats, {"_all", "primaries", "store", "size_in_bytes"});
  if (!documents || !bytes || *documents == 0) return std::nullopt;
  return (*bytes + *documents - 1) / *documents;
}
