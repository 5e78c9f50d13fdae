#pragma once

#include <string>
#include <string_view>

// The file a run writes its report to, named by --report. A run that copies
// for days must not find only at its end that its proof cannot be written,
// so the place is checked as the run begins; the file is written whole, once,
// when the run ends.
class ReportFile {
 public:
  // Checks that a file can be written at `path` now: its directory exists,
  // `path` is no directory and none of the run's own files in the working
  // directory (its records and its lock), and a file beside it can be
  // created (it is removed again). A RunFailure says what is wrong.
  explicit ReportFile(std::string path);

  // Writes the text to a file beside the report ("<path>.tmp"), makes it
  // durable and renames it over the report, so that the report is never seen
  // in part. A RunFailure names the report and the reason.
  void write(std::string_view text) const;

  const std::string& path() const { return m_path; }

 private:
  // Opens the temporary file for writing, created afresh; a RunFailure names
  // the report's path.
  int open_temporary() const;

  std::string m_path;
  std::string m_temporary;
};
