#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "migrate/copy/family_progress.h"
#include "progress_display.h"

// A copy as it begins: from which index into which, and how many documents
// the source holds.
struct CopyStart {
  std::string source_index;
  std::string destination_index;
  long long documents = 0;
};

// "Migrating N documents from A to B".
std::string migrating_line(const CopyStart& copy);

// What one copy tells its display as it goes. A copy runs alone on a display
// of its own (the tag index, or a family copied one index at a time), or
// beside others on its family's display (--jobs); the copy path is the same
// for both.
class CopyDisplay {
 public:
  CopyDisplay() = default;
  CopyDisplay(const CopyDisplay&) = delete;
  CopyDisplay& operator=(const CopyDisplay&) = delete;
  virtual ~CopyDisplay() = default;

  // A copy begins.
  virtual void announce(const CopyStart& copy) = 0;
  // One document read, on the copy's reader thread.
  virtual void progress() = 0;
  // Every document of the copy is written.
  virtual void written() = 0;
  // The copy failed or was stopped before every document was written. A copy
  // that begins again (write_with_recopies) announces itself anew.
  virtual void stopped() = 0;
  // The bulk requests the copy may have in flight now; called by its writers
  // each time that changes, one call at a time.
  virtual void in_flight(size_t requests) = 0;
  // The written copy of `documents` documents into `index`, begun `took`
  // ago, is verified; called from the thread that verifies it.
  virtual void verified(const std::string& index, long long documents, std::chrono::steady_clock::duration took) = 0;
};

// A copy alone: its line on standard output, then a display of its own. For
// the indices of a family copied one at a time, given the family's counts
// (in the order the indices are copied), the display also tells the index's
// place and the family's documents.
class OwnCopyDisplay : public CopyDisplay {
 public:
  OwnCopyDisplay() = default;
  explicit OwnCopyDisplay(std::vector<long long> family_counts);

  void announce(const CopyStart& copy) override;
  void progress() override { m_display->step(); }
  void written() override;
  // The copy gives back its place: begun again, it keeps it.
  void stopped() override {
    m_display.reset();
    --m_copies;
  }
  void in_flight(size_t requests) override {
    if (m_display) m_display->set_in_flight(requests);
  }
  void verified(const std::string&, long long, std::chrono::steady_clock::duration) override {}

 private:
  ProgressSetup setup(const std::string& index) const;

  std::vector<long long> m_family_counts;  // empty: a copy alone
  long long m_family_total = 0;
  long long m_family_done = 0;
  size_t m_copies = 0;  // begun so far
  std::optional<ProgressDisplay> m_display;
};

// A copy beside others, on the family's display: each copy thread has its
// own, all report to the same FamilyProgress.
class FamilyCopyDisplay : public CopyDisplay {
 public:
  explicit FamilyCopyDisplay(FamilyProgress& family) : m_family(family) {}

  void announce(const CopyStart& copy) override;
  void progress() override;
  void written() override;
  void stopped() override;
  void in_flight(size_t requests) override;
  void verified(const std::string& index, long long documents, std::chrono::steady_clock::duration took) override;

 private:
  void report_pending();

  FamilyProgress& m_family;
  long long m_pending = 0;  // read, not yet told the family
  size_t m_in_flight = 0;   // this copy's part of the family's requests in flight
};
