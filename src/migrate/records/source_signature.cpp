/*
 * Reduces the segment listing of an index to a short text that can be compared for equality. The
 * listing is first put in a canonical form, with shards and segments sorted, because the hash
 * would otherwise change with the order of the response. The uuid goes in front, so that an index
 * deleted and created again under the same name differs even if its segments look alike.
 */
#include "migrate/records/source_signature.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "json_util.h"
#include "run_failure.h"
#include "verify/content_digest.h"

namespace {

// A flag that is not a boolean counts as not primary.
bool is_primary(const rapidjson::Value& copy, const std::string& context) {
  const auto& primary = json_member(json_member(copy, "routing", context), "primary", context);
  return primary.IsBool() && primary.GetBool();
}

std::string count_text(const rapidjson::Value& segment, const char* name, const std::string& context) {
  const auto& value = json_member(segment, name, context);
  if (!value.IsInt64()) throw RunFailure(context + ": \"" + name + "\" is not a whole number");
  return std::to_string(value.GetInt64());
}

// "name docs deleted" for every searchable segment of one shard copy, sorted
// by name: the server lists them in no promised order.
std::vector<std::string> searchable_segments(const rapidjson::Value& copy, const std::string& context) {
  std::vector<std::string> lines;
  const auto& segments = json_member(copy, "segments", context);
  if (!segments.IsObject()) throw RunFailure(context + ": \"segments\" is not an object");
  for (const auto& segment : segments.GetObject()) {
    const auto& search = json_member(segment.value, "search", context);
    // Only an explicit false drops a segment; a value of another type keeps it in the signature.
    if (search.IsBool() && !search.GetBool()) continue;  // kept by the last commit only, merged away
    lines.push_back(std::string(segment.name.GetString()) + " " + count_text(segment.value, "num_docs", context) + " " +
                    count_text(segment.value, "deleted_docs", context));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string hex(const TextHash& hash) {
  // Two halves of 16 hex digits and the terminating null. The zero padding keeps the length at 32
  // and the border between the halves fixed.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high),
                static_cast<unsigned long long>(hash.low));
  return text;
}

}  // namespace

std::string segments_signature(const rapidjson::Value& response, const std::string& index) {
  const std::string context = "get_segments response of " + index;
  const auto& shards =
      json_member(json_member(json_member(response, "indices", context), index, context), "shards", context);
  if (!shards.IsObject()) throw RunFailure(context + ": \"shards\" is not an object");
  // Sorting the pairs compares the shard number first, so shard 2 comes before shard 10, which
  // plain text order would reverse.
  std::vector<std::pair<long long, std::string>> listed;
  for (const auto& shard : shards.GetObject()) {
    if (!shard.value.IsArray()) throw RunFailure(context + ": shard " + shard.name.GetString() + " is not a list");
    std::string text;
    for (const auto& copy : shard.value.GetArray()) {
      if (!is_primary(copy, context)) continue;
      for (const auto& line : searchable_segments(copy, context)) text += line + "\n";
    }
    // The block of a shard starts with its name, as in "0:\n_0 3 0\n_1 2 0\n". A shard with no
    // primary listed still leaves its name line.
    listed.emplace_back(std::atoll(shard.name.GetString()), std::string(shard.name.GetString()) + ":\n" + text);
  }
  std::sort(listed.begin(), listed.end());
  std::string canonical;
  for (const auto& shard : listed) canonical += shard.second;
  return hex(hash_text(canonical));
}

std::string source_signature(ElasticClient& es, const std::string& index) {
  std::string uuid = index_uuid(es, index);
  return uuid + "/" + segments_signature(index_segments(es, index), index);
}

std::string refreshed_source_signature(ElasticClient& es, const std::string& index) {
  // Must come before the segments are read, or writes not yet searchable would be left out.
  refresh(es, index);
  return source_signature(es, index);
}
