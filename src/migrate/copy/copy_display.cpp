#include "migrate/copy/copy_display.h"

#include <iostream>
#include <numeric>
#include <utility>

std::string migrating_line(const CopyStart& copy) {
  return "Migrating " + std::to_string(copy.documents) + " documents from " + copy.source_index + " to " +
         copy.destination_index;
}

OwnCopyDisplay::OwnCopyDisplay(std::vector<long long> family_counts)
    : m_family_counts(std::move(family_counts)),
      m_family_total(std::accumulate(m_family_counts.begin(), m_family_counts.end(), 0LL)) {}

ProgressSetup OwnCopyDisplay::setup(const std::string& index) const {
  ProgressSetup setup = progress_of(index);
  if (m_family_counts.empty()) return setup;
  setup.place = index_place(m_copies, m_family_counts.size());
  setup.family_done = m_family_done;
  setup.family_total = m_family_total;
  return setup;
}

void OwnCopyDisplay::announce(const CopyStart& copy) {
  std::cout << migrating_line(copy) << std::endl;
  ++m_copies;
  m_display.emplace(copy.documents, setup(copy.destination_index));
}

void OwnCopyDisplay::written() {
  m_display.reset();
  if (m_copies <= m_family_counts.size()) m_family_done += m_family_counts[m_copies - 1];
}

// Copies beside others report to the family's display a few hundred
// documents at a time, so the readers seldom meet on its lock.
constexpr long long k_documents_per_report = 256;

void FamilyCopyDisplay::announce(const CopyStart& copy) { m_family.announce(migrating_line(copy)); }

void FamilyCopyDisplay::progress() {
  if (++m_pending == k_documents_per_report) report_pending();
}

void FamilyCopyDisplay::report_pending() {
  m_family.advance(m_pending);
  m_pending = 0;
}

void FamilyCopyDisplay::written() {
  report_pending();
  in_flight(0);
  m_family.written();
}

// The copy no longer counts as copying; the documents it reported stay
// counted, so a copy begun again takes the family's display past its total.
void FamilyCopyDisplay::stopped() {
  in_flight(0);
  m_pending = 0;
  m_family.written();
}

void FamilyCopyDisplay::in_flight(size_t requests) {
  m_family.in_flight(static_cast<long long>(requests) - static_cast<long long>(m_in_flight));
  m_in_flight = requests;
}

void FamilyCopyDisplay::verified(const std::string& index, long long documents,
                                 std::chrono::steady_clock::duration took) {
  m_family.finished(index, documents, took);
}
