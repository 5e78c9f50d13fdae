/*
 * Packs encoded names greedily into comma-separated paths, starting another when the next name
 * would not fit.
 */
#include "client/index_list_paths.h"

#include "client/url.h"

std::vector<IndexListPath> index_list_paths(const std::vector<std::string>& names, size_t max_path_bytes) {
  std::vector<IndexListPath> paths;
  IndexListPath next;
  for (const auto& name : names) {
    // Measured encoded: a name of '%' or '+' takes three times its length.
    std::string encoded = encode_path_segment(name);
    // The 1 counts the comma. An empty path skips this test, so an overlong name still gets a
    // path.
    if (!next.path.empty() && next.path.size() + 1 + encoded.size() > max_path_bytes) {
      paths.push_back(next);
      next = {};
    }
    bool first = next.path.empty();
    next.path += (first ? "/" : ",") + encoded;
    next.names += (first ? "" : ",") + name;
  }
  if (!next.path.empty()) paths.push_back(next);
  return paths;
}
