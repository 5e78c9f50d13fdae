/*
 * Splits lists of names into paths, decodes each path again and checks that the decoded names,
 * joined in order, equal the input. The table covers lists whose paths keep within the limit; a
 * separate test covers a name that cannot.
 */
#include "client/index_list_paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/url.h"
#include "testing/row_label.h"

namespace {

// The names a path carries, decoded back from its percent-encoding.
std::vector<std::string> names_in(const std::string& path) {
  // Starts with one empty name because a comma opens the next, and the loop starts at 1 to pass
  // the leading slash. Splitting before decoding keeps an encoded comma inside its name.
  std::vector<std::string> names(1);
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == ',') {
      names.emplace_back();
    } else if (path[i] == '%') {
      names.back() += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      names.back() += path[i];
    }
  }
  return names;
}

std::vector<std::string> long_names(size_t count, const std::string& each) {
  std::vector<std::string> names;
  // The number in front makes the names distinct, so a lost, repeated or swapped one shows up.
  for (size_t i = 0; i < count; ++i) names.push_back(std::to_string(i) + "-" + each + ".edge.morvane");
  return names;
}

struct SplitCase {
  const char* label;
  std::vector<std::string> names;
  size_t max_path_bytes;
  size_t expected_paths;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.label; }

class IndexListPaths : public testing::TestWithParam<SplitCase> {};

TEST_P(IndexListPaths, NamesEveryIndexOnceInPathsUnderTheLimit) {
  const SplitCase& c = GetParam();
  auto paths = index_list_paths(c.names, c.max_path_bytes);
  EXPECT_EQ(paths.size(), c.expected_paths);
  std::vector<std::string> sent;
  for (const auto& part : paths) {
    EXPECT_LE(part.path.size(), c.max_path_bytes) << part.path;
    EXPECT_EQ(part.path[0], '/');
    // The search starts after the leading slash; any of these characters left bare would mean a
    // name was not encoded.
    EXPECT_EQ(part.path.find_first_of("/?#+", 1), std::string::npos) << part.path;
    auto carried = names_in(part.path);
    std::string listed;
    for (const auto& name : carried) listed += (listed.empty() ? "" : ",") + name;
    EXPECT_EQ(part.names, listed);
    sent.insert(sent.end(), carried.begin(), carried.end());
  }
  EXPECT_EQ(sent, c.names);
}

// A long percent name takes about 615 bytes encoded, so four fit in 3000 and five do not: 30 names
// need 8 paths, and 12 plus names need 3.
INSTANTIATE_TEST_SUITE_P(Table, IndexListPaths,
                         testing::Values(SplitCase{"empty_list", {}, 3000, 0},
                                         SplitCase{"one_name", {"a.edge.morvane"}, 3000, 1},
                                         SplitCase{"short_list_in_one", {"a", "b", "c"}, 3000, 1},
                                         SplitCase{"exactly_at_the_limit", {"ab", "cd"}, 6, 1},  // "/ab,cd"
                                         SplitCase{"one_byte_over", {"ab", "cde"}, 6, 2},
                                         // 30 names of about 215 bytes: over 6 KB joined.
                                         SplitCase{"long_plain_names", long_names(30, std::string(200, 'x')), 3000, 3},
                                         // Encoded, each '%' or '+' takes three bytes: twelve such names are under 3000
                                         // bytes as typed but near 8000 encoded.
                                         SplitCase{"percent_names", long_names(30, std::string(200, '%')), 3000, 8},
                                         SplitCase{"plus_names", long_names(12, std::string(200, '+')), 3000, 3}),
                         RowLabel());

TEST(IndexListPaths, ANameLongerThanTheLimitGoesAlone) {
  std::vector<std::string> names{"a", std::string(50, 'b'), "c"};
  auto paths = index_list_paths(names, 20);
  // Stops the test here on a wrong count, since the checks below index three paths.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[1].path, "/" + std::string(50, 'b'));
  EXPECT_EQ(paths[0].path, "/a");
  EXPECT_EQ(paths[2].path, "/c");
}

}  // namespace
