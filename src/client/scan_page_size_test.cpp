#include "client/scan_page_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct PageCase {
  const char* label;
  size_t bytes_per_document;
  size_t page;
};

class ScanPageSize : public testing::TestWithParam<PageCase> {};

TEST_P(ScanPageSize, HoldsWhatFitsInTheByteBudget) {
  EXPECT_EQ(scan_page_size(GetParam().bytes_per_document), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanPageSize,
                         testing::Values(PageCase{"unknown", 0, 2000}, PageCase{"sample_200_bytes", 200, 2000},
                                         PageCase{"at_the_cap", 4194, 2000}, PageCase{"just_over_the_cap", 4200, 1997},
                                         PageCase{"one_kib", 1024, 2000}, PageCase{"64_kib", 65536, 128},
                                         PageCase{"one_mib", 1 << 20, 8}, PageCase{"five_mib", 5 << 20, 1},
                                         PageCase{"the_whole_budget", 8 << 20, 1}, PageCase{"twenty_mib", 20 << 20, 1}),
                         [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.label); });

struct StatsCase {
  const char* label;
  std::string body;
  std::optional<size_t> bytes;
};

class StoredBytesPerDocument : public testing::TestWithParam<StatsCase> {};

TEST_P(StoredBytesPerDocument, IsThePrimariesStoreOverTheirDocuments) {
  EXPECT_EQ(stored_bytes_per_document(GetParam().body), GetParam().bytes);
}

// As the 2.4 and 7 servers answer GET /<index>/_stats/docs,store with the
// filter_path the client asks for, and without it.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredBytesPerDocument,
    testing::Values(
        StatsCase{"filtered", R"({"_all":{"primaries":{"docs":{"count":12},"store":{"size_in_bytes":161000000}}}})",
                  13416667},
        StatsCase{"whole_answer",
                  R"({"_shards":{"total":1,"successful":1,"failed":0},"_all":{"primaries":{"docs":{"count":4,)"
                  R"("deleted":0},"store":{"size_in_bytes":3456,"throttle_time_in_millis":0}},"total":{"docs":)"
                  R"({"count":8},"store":{"size_in_bytes":99999}}},"indices":{}})",
                  864},
        StatsCase{"empty_index", R"({"_all":{"primaries":{"docs":{"count":0},"store":{"size_in_bytes":208}}}})",
                  std::nullopt},
        StatsCase{"no_store", R"({"_all":{"primaries":{"docs":{"count":3}}}})", std::nullopt},
        StatsCase{"not_numbers", R"({"_all":{"primaries":{"docs":{"count":"3"},"store":{"size_in_bytes":9}}}})",
                  std::nullopt},
        StatsCase{"nothing_matched", "{}", std::nullopt}, StatsCase{"not_json", "<html>", std::nullopt}),
    [](const testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.label); });

}  // namespace
