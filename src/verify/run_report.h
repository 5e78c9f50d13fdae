#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "migrate/records/run_tally.h"
#include "migrate/server_check.h"
#include "verify/index_comparison.h"
#include "verify/report_file.h"

// The report a run of migrate or verify leaves with --report FILE: an
// archived proof of what it moved or found, written whole when the run ends,
// however it ends.

enum class RunOutcome { complete, failed, interrupted };

// Everything a report says, gathered as the run goes.
struct ReportContent {
  std::string command;    // "migrate" or "verify"
  std::string arguments;  // the masked arguments
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  RunOutcome outcome = RunOutcome::complete;
  std::string failure;  // the message the run ended with, when it did not complete
  int exit_status = 0;
  std::string source_url;  // without user info
  std::string destination_url;
  std::optional<CheckedServers> servers;  // once both servers answered
  // verify: every index compared; migrate: every index copied or skipped.
  std::optional<std::vector<IndexComparison>> compared;
  std::optional<std::vector<IndexCopy>> copies;
};

// The report as a JSON document (indented, ending in a line feed); the
// fields are those the README describes under "The report".
std::string report_json(const ReportContent& content);

// 32 lower-case hex digits: the 128-bit sum of a content digest, its high
// half first.
std::string digest_sum_text(const ContentDigest& digest);

// A run as its options name it to the report.
struct ReportedRun {
  const char* command;              // "migrate" or "verify"
  std::optional<std::string> path;  // --report FILE; none: no report
  std::string arguments;            // the masked arguments
  std::string source_host;          // as given: the report drops the credentials
  std::string destination_host;
};

// The report of one run of a command. Without --report it does nothing; with
// it, the file's place is checked at construction (a RunFailure before any
// change), and run() writes the report once its body ends.
class RunReport {
 public:
  explicit RunReport(const ReportedRun& run);

  // What the command learns as it goes, for the report: the servers once
  // checked, and where the indices stand (read again when the report is
  // written, so the run keeps them until then).
  void servers(const CheckedServers& servers);
  void compared(const std::vector<IndexComparison>& indices) { m_compared = &indices; }
  void tally(const RunTally& tally) { m_tally = &tally; }

  // Runs the command's body, then writes the report with the outcome: a
  // failure the body throws is rethrown after the report is written. A
  // report that cannot be written is a RunFailure (one that also carries
  // the body's own failure, and its status, when there was one).
  void run(const std::function<void()>& body);

 private:
  void write(RunOutcome outcome, const std::string& failure, int exit_status);

  std::optional<ReportFile> m_file;
  ReportContent m_content;
  const std::vector<IndexComparison>* m_compared = nullptr;
  const RunTally* m_tally = nullptr;
};
