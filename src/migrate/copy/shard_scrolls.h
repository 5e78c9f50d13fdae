#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "client/elastic_client.h"

struct CopyRun;
struct CopyWorker;
struct SourceLook;

// The scrolls all copies of a run read their sources with at most, beyond the
// first of each. One scroll is held back by the source's turnaround per page
// (a page is asked for only once the one before has arrived); scrolls over
// different shards overlap those turnarounds. Elasticsearch 2 gives an index
// five shards unless told otherwise: a copy alone reads each with a scroll of
// its own.
constexpr size_t k_scrolls_per_run = 5;

// The shards each scroll of a copy reads, one set per scroll; an empty set
// reads every shard (no preference).
using ScrollShards = std::vector<std::vector<int>>;

// Whether an index of `documents` is read by scrolls on threads of their own,
// its pages fetched while the pages before are copied: only when it takes more
// than one page. A smaller index is read on the copy's reader thread as it
// always was, and costs no request more.
bool read_ahead(long long documents);

// What the scrolls of one copy depend on.
struct ScrollNeeds {
  long long shards;       // of the source index
  size_t copies_at_once;  // copies of the run under way, this one included
};

// How an index is read by a copy: one scroll per shard, within the copy's
// share of k_scrolls_per_run; shard k goes to scroll k modulo the scrolls,
// so that every shard is read once, by one scroll. One scroll over every
// shard when the index has a single shard or the copy's share is one.
ScrollShards plan_scrolls(const ScrollNeeds& needs);

// Reads one index with several scans at once, each on a thread of its own
// over a connection of its own, while the caller copies what they read: the
// hits of every scan are handed, in chunks, to the one visitor of `read` on
// the caller's thread (the order between scans is not kept; within one
// scan it is). A few chunks wait at most, so memory stays flat.
//
// However the read ends (every scan done, a scan failing, the visitor
// throwing, Ctrl-C), `read` returns or throws only after every scan's thread
// has ended, and each scan clears its scroll context as it ends; the first
// failure is thrown (a scan's, or the visitor's).
class ShardScrolls {
 public:
  // `scan(k, visit, page_read)` runs scan k of `scans` to its end, handing
  // each hit to `visit` and calling `page_read` at the end of each page; a
  // throwing visitor ends it.
  using Scan = std::function<void(size_t scan, const HitVisitor& visit, const std::function<void()>& page_read)>;

  ShardScrolls(Scan scan, size_t scans) : m_scan(std::move(scan)), m_scans(scans) {}

  void read(const HitVisitor& visit) const;

 private:
  Scan m_scan;
  size_t m_scans;
};

// The read end of one copy: the index scanned on the worker's reader thread
// when read_ahead says no, else by the scrolls plan_scrolls gives (the shards
// counted at the source first), the first over the worker's source
// connection, each further one over a connection the worker keeps for its
// next copies. Fails, before any scroll is opened, when the source's settings
// cannot be read. The look's document bytes, when taken ahead, size the
// pages; the scan measures them itself otherwise.
std::function<void(const HitVisitor&)> source_read_end(const CopyRun& run, CopyWorker& worker,
                                                       const std::string& source_index, const SourceLook& look);
