/*
 * Works out which indices belong to a family, meaning those whose names end with the given index
 * name, at the source and at the destination. The server narrows the listing with a wildcard and
 * family_members then applies the exact suffix test. The resulting lists keep their sorted order,
 * which the binary searches for closed or missing indices depend on. Problems that would leave a
 * migration incomplete end in a RunFailure telling the user what to do.
 */
#include "migrate/index_family.h"

#include <algorithm>

#include "migrate/records/progress_file.h"
#include "run_failure.h"
#include "sorted_names.h"

namespace {

bool ends_with(const std::string& name, const std::string& suffix) {
  // The length test comes first because the unsigned subtraction would wrap for a name shorter
  // than the suffix.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string family_filter(const std::string& index_name) { return "*" + index_name; }

std::vector<std::string> family_members(const rapidjson::Value& listing, const std::string& index_name) {
  std::vector<std::string> names = sorted_names(listing);
  // remove_if keeps the remaining names in their order, so the list stays sorted.
  names.erase(
      std::remove_if(names.begin(), names.end(), [&](const std::string& name) { return !ends_with(name, index_name); }),
      names.end());
  return names;
}

// Expects listings.open to be sorted. With a and c open, and a, b and c listed in all, the result
// is b.
std::vector<std::string> closed_members(const SourceListings& listings) {
  std::vector<std::string> closed;
  for (const auto& name : listings.including_closed)
    if (!std::binary_search(listings.open.begin(), listings.open.end(), name)) closed.push_back(name);
  return closed;
}

SourceFamily list_source_family(ElasticClient& es, const std::string& index_name) {
  SourceFamily family{get_alias(es, family_filter(index_name)), {}};
  family.names = family_members(family.listing, index_name);
  // Both lists pass through the same suffix filter, so a difference between them can only come
  // from the indices being closed.
  std::vector<std::string> closed = closed_members(
      {family.names, family_members(get_alias_including_closed(es, family_filter(index_name)), index_name)});
  if (!closed.empty())
    throw RunFailure("The source " + es.shown_host + " holds closed indices ending with \"" + index_name +
                     "\", which cannot be read: " + joined(closed) +
                     ". Open them on the source (POST /<index>/_open) and run the same command again.");
  return family;
}

namespace {

// A historian's families share their base name: the annotation and tag
// indices of data family "edge.morvane" end "edge.morvaneannotations" and
// "edge.morvanetags". Those are no near miss of the data family's name.
bool is_sibling_family(const std::string& name, const std::string& index_name) {
  for (const char* suffix : {"annotations", "tags"})
    if (ends_with(name, index_name + suffix)) return true;
  return false;
}

}  // namespace

std::string near_names_hint(ElasticClient& es, const std::string& index_name) {
  constexpr size_t k_named = 5;
  std::vector<std::string> near;
  // For "edge.morvane", "edge.morvane-old" is a near name, while "2017.edge.morvane" is a member
  // and "edge.morvanetags" a sibling; both of those are left out.
  for (const auto& name : sorted_names(get_alias(es, "*" + index_name + "*")))
    if (name.find(index_name) != std::string::npos && !ends_with(name, index_name) &&
        !is_sibling_family(name, index_name))
      near.push_back(name);
  if (near.empty()) return "";
  auto shown = static_cast<std::ptrdiff_t>(std::min(near.size(), k_named));
  std::string named = joined(std::vector<std::string>(near.begin(), near.begin() + shown));
  // Seven near names show as the first five "and 2 more".
  if (near.size() > k_named) named += " and " + std::to_string(near.size() - k_named) + " more";
  return "Indices on " + es.shown_host + " whose names hold \"" + index_name + "\" but do not end with it: " + named +
         ". Is the index name given in full?";
}

// Closed indices are included, so one that exists but is closed at the destination is not taken
// for missing.
std::vector<std::string> list_destination_family(ElasticClient& es, const std::string& index_name) {
  return family_members(get_alias_including_closed(es, family_filter(index_name)), index_name);
}

void check_recorded_indices_present(const std::set<std::string>& completed, const FamilyNames& names,
                                    const std::string& destination_host) {
  std::vector<std::string> missing;
  // Starts from the source's names, so a recorded index that the source no longer has is not
  // reported. names.destination must be sorted for the search.
  for (const auto& name : names.source)
    if (completed.count(name) && !std::binary_search(names.destination.begin(), names.destination.end(), name))
      missing.push_back(name);
  if (missing.empty()) return;
  throw RunFailure(std::string(ProgressFile::k_name) + " records " + joined(missing) +
                   " as migrated, but the destination " + destination_host +
                   " has no such index. The progress file was written for another migration, or the indices were "
                   "deleted since. To copy them again, remove their lines from " +
                   ProgressFile::k_name + " (or run from an empty directory), then run the same command again.");
}
