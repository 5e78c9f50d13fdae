#pragma once

#include <string>
#include <vector>

// One request's share of a list of index names.
struct IndexListPath {
  std::string path;   // "/a,b,c", each name percent-encoded
  std::string names;  // "a,b,c" as given, for messages
};

// Splits `names` into request paths that together name every index exactly
// once, in their order, each path at most `max_path_bytes` long unless one
// name alone is longer. Servers refuse a request line over 4 KB, so a long
// list cannot go in one request.
std::vector<IndexListPath> index_list_paths(const std::vector<std::string>& names, size_t max_path_bytes);
