/*
 * Checks which indexes are read ahead, how their shards are dealt out to scrolls, and how several
 * scans at once hand their hits to one visitor. No Elasticsearch is needed: the plan is a plain
 * value compared with a table, and the read runs over made-up scans that note how each of them
 * ended. Those notes are compared after read returns without taking their lock, which works only
 * because read waits for every scan's thread first.
 */
#include "migrate/copy/shard_scrolls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run_failure.h"

namespace {

// ---- how an index is read --------------------------------------------------

TEST(ReadAhead, OnlyAnIndexOfMoreThanOnePage) {
  EXPECT_FALSE(read_ahead(0));
  // 2000 documents still fit in one page; 2001 is the first count that needs a second.
  EXPECT_FALSE(read_ahead(2000));
  EXPECT_TRUE(read_ahead(2001));
}

struct PlanCase {
  const char* label;
  long long shards;
  size_t copies_at_once;
  // {{}} is one scroll without a shard preference, not a plan without scrolls.
  ScrollShards expected;
};

// GoogleTest finds this by its argument type and prints the label when a case fails.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.label; }

class PlanScrolls : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanScrolls, EveryShardOnceByOneScroll) {
  const PlanCase& c = GetParam();
  ScrollShards plan = plan_scrolls({c.shards, c.copies_at_once});
  EXPECT_EQ(plan, c.expected);
  std::map<int, int> reads;
  for (const auto& shards : plan)
    for (int shard : shards) ++reads[shard];
  // A single scroll over the whole index names no shard, so there is nothing to count. With more
  // scrolls, a shard left out would lose its documents and one named twice would have them read
  // twice.
  if (plan.size() > 1) {
    EXPECT_EQ(reads.size(), static_cast<size_t>(c.shards));
    for (const auto& [shard, times] : reads) EXPECT_EQ(times, 1) << "shard " << shard;
  }
}

// A copy's share of the five scrolls is rounded up: two copies get 3 each, so shards 3 and 4 wrap
// round to scrolls 0 and 1. With 12 shards, shard 11 goes to scroll 11 % 5 = 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanScrolls,
    testing::Values(PlanCase{"one_shard_one_scroll_over_all", 1, 1, {{}}},
                    PlanCase{"five_shards_alone_a_scroll_each", 5, 1, {{0}, {1}, {2}, {3}, {4}}},
                    PlanCase{"two_shards", 2, 1, {{0}, {1}}},
                    PlanCase{"more_shards_than_scrolls", 12, 1, {{0, 5, 10}, {1, 6, 11}, {2, 7}, {3, 8}, {4, 9}}},
                    PlanCase{"two_copies_share_the_scrolls", 5, 2, {{0, 3}, {1, 4}, {2}}},
                    PlanCase{"many_copies_one_scroll_over_all", 5, 5, {{}}},
                    PlanCase{"no_copy_counted_yet", 3, 0, {{0}, {1}, {2}}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.label); });

// ---- the read --------------------------------------------------------------

// Scans whose pages are made up: scan k's hit j of page p has the id
// "k.p.j". A scan of `pages` pages ends; one of no pages (0) never ends by
// itself. Each scan's ending is recorded.
struct FakeScans {
  explicit FakeScans(size_t pages, std::optional<std::pair<size_t, size_t>> failing = std::nullopt)
      : pages(pages), failing(failing) {}

  size_t pages;  // 0: without end
  size_t hits_per_page = 3;
  std::optional<std::pair<size_t, size_t>> failing;  // (scan, page) whose request fails
  std::mutex mutex;
  std::map<size_t, std::string> endings;  // per scan: "done", "failed" or "unwound"

  // Called on the scans' own threads, hence the lock.
  void end(size_t k, const char* how) {
    std::lock_guard<std::mutex> lock(mutex);
    endings[k] = how;
  }

  // The returned function keeps a pointer to this object, so the FakeScans has to outlive the read
  // that runs it.
  ShardScrolls::Scan scan() {
    return [this](size_t k, const HitVisitor& visit, const std::function<void()>& page_read) {
      try {
        for (size_t p = 0; pages == 0 || p < pages; ++p) {
          // Checked before the page's first hit, as a failed request brings none: a scan failing
          // at page 5 has visited pages 0 to 4, 15 hits.
          if (failing && failing->first == k && failing->second == p) {
            end(k, "failed");
            throw RunFailure("scan " + std::to_string(k) + " fails");
          }
          for (size_t j = 0; j < hits_per_page; ++j) {
            std::string id = std::to_string(k) + "." + std::to_string(p) + "." + std::to_string(j);
            // The source repeats the id, so the visitor can tell when the two of one hit got mixed
            // up with another's.
            std::string source = "{\"v\":\"" + id + "\"}";
            visit({source, id, false});
          }
          page_read();
        }
      } catch (const RunFailure&) {
        // Already noted as "failed" where it was thrown; the handler below would overwrite that
        // with "unwound".
        throw;
      } catch (...) {
        // Anything else comes out of visit or page_read, which is how the read stops a scan that
        // has not failed itself.
        end(k, "unwound");
        throw;
      }
      end(k, "done");
    };
  }
};

TEST(ShardScrolls, HandsEveryHitOnceKeepingEachScansOrder) {
  FakeScans scans(4);
  std::vector<std::string> seen;
  ShardScrolls(scans.scan(), 3).read([&](const Hit& hit) {
    EXPECT_EQ(hit.source, "{\"v\":\"" + std::string(hit.id) + "\"}");
    seen.emplace_back(hit.id);
  });
  ASSERT_EQ(seen.size(), 3u * 4u * 3u);
  std::map<char, std::vector<std::string>> per_scan;
  for (const auto& id : seen) per_scan[id[0]].push_back(id);
  for (const auto& [scan, ids] : per_scan) {
    // Text order equals reading order only while every number in an id has one digit; more than
    // ten pages or hits per page would break this check.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ids, sorted) << "scan " << scan;
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  }
  EXPECT_EQ(per_scan.size(), 3u);
  EXPECT_EQ(scans.endings, (std::map<size_t, std::string>{{0, "done"}, {1, "done"}, {2, "done"}}));
}

// However the read ends, every scan has ended when it returns: a scan still
// reading when another fails, or when the reader stops, is unwound (which
// clears its scroll context, see elastic_client_test.cpp).
struct Ending {
  const char* label;
  size_t pages;                                      // of each scan; 0: without end
  std::optional<std::pair<size_t, size_t>> failing;  // (scan, page) that fails
  long long visitor_throws_at;                       // the hit the visitor throws at; -1: never
  const char* thrown;                                // what read throws; empty: nothing
  std::map<size_t, std::string> endings;
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.label; }

class ShardScrollsEnd : public testing::TestWithParam<Ending> {};

TEST_P(ShardScrollsEnd, WithEveryScanEnded) {
  const Ending& c = GetParam();
  FakeScans scans(c.pages, c.failing);
  std::string thrown;
  long long hits = 0;
  try {
    ShardScrolls(scans.scan(), 3).read([&](const Hit&) {
      // Counted from 0, so 10 throws at the eleventh hit and -1 never matches. A plain counter
      // will do, as the visitor runs on the calling thread alone.
      if (hits++ == c.visitor_throws_at) throw std::runtime_error("the writer failed");
    });
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  EXPECT_EQ(thrown, c.thrown);
  EXPECT_EQ(scans.endings, c.endings);
}

// Scans of 0 pages end only when they are stopped, so a read that waited for them without stopping
// them would hang here.
INSTANTIATE_TEST_SUITE_P(
    Table, ShardScrollsEnd,
    testing::Values(
        Ending{"every_scan_done", 2, {}, -1, "", {{0, "done"}, {1, "done"}, {2, "done"}}},
        Ending{"reader_fails", 0, {}, 10, "the writer failed", {{0, "unwound"}, {1, "unwound"}, {2, "unwound"}}},
        Ending{"one_scan_fails_at_once",
               0,
               std::make_pair(size_t(1), size_t(0)),
               -1,
               "scan 1 fails",
               {{0, "unwound"}, {1, "failed"}, {2, "unwound"}}},
        Ending{"one_scan_fails_later",
               0,
               std::make_pair(size_t(2), size_t(5)),
               -1,
               "scan 2 fails",
               {{0, "unwound"}, {1, "unwound"}, {2, "failed"}}}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.label); });

}  // namespace
