#pragma once

#include <rapidjson/document.h>

#include <set>
#include <string>
#include <vector>

#include "client/elastic_client.h"

// A family of time-series indices: every index whose own name ends with the
// family's index name. The server matches a wildcard against alias names as
// well, so its listings are filtered here.

// "*" followed by the family's index name.
std::string family_filter(const std::string& index_name);

// The indices of a get_alias response that belong to the family, sorted;
// those listed only because one of their aliases matched are left out.
std::vector<std::string> family_members(const rapidjson::Value& listing, const std::string& index_name);

struct SourceFamily {
  rapidjson::Document listing;  // the get_alias response: each member's aliases
  std::vector<std::string> names;
};

// A family's members at the source, as two listings tell them: the open
// members, and all members, closed ones included; both sorted.
struct SourceListings {
  std::vector<std::string> open;
  std::vector<std::string> including_closed;
};

// The members listed with the closed ones but not among the open ones.
std::vector<std::string> closed_members(const SourceListings& listings);

// The family at the source. A closed member cannot be read, and leaving it
// out would lose it in silence: a RunFailure names the closed members.
SourceFamily list_source_family(ElasticClient& es, const std::string& index_name);

// For a family that has no member on the server: a line naming the indices
// whose names hold the family's name elsewhere than at their end (a name cut
// short, or a family whose indices end in more), at most five of them;
// empty when there are none.
std::string near_names_hint(ElasticClient& es, const std::string& index_name);

// The family at the destination, closed members included.
std::vector<std::string> list_destination_family(ElasticClient& es, const std::string& index_name);

// A family's members on both servers, each list sorted.
struct FamilyNames {
  std::vector<std::string> source;
  std::vector<std::string> destination;  // closed members included
};

// A source index recorded as migrated must still be at the destination;
// otherwise the progress file belongs to another migration or the index was
// deleted since, and skipping it would lose it: a RunFailure says which and
// what to do.
// `destination_host` is the destination as a message shows it.
void check_recorded_indices_present(const std::set<std::string>& completed, const FamilyNames& names,
                                    const std::string& destination_host);
