#pragma once

#include <fstream>
#include <istream>
#include <set>
#include <string>

// The names recorded in a progress file's text: one per line, a line ending
// in "\n" or "\r\n", a last line without a line break counted too; nothing
// else is trimmed.
std::set<std::string> read_progress_lines(std::istream& in);

// "migration_progress.txt" in the working directory, open for one phase:
// read once when opened (created empty when missing), then appended to, each
// line flushed to the operating system at once.
class ProgressFile {
 public:
  static constexpr const char* k_name = "migration_progress.txt";

  ProgressFile();
  const std::set<std::string>& completed_indices() const { return m_completed; }
  // Appends the name and a line break, flushed; a failure is a RunFailure.
  // A last line left without its line break (an edit by hand, a write cut
  // short) gets one first, so the name never joins it.
  void record(const std::string& index_name);
  // Takes the names' lines out of the file, which is replaced whole (written
  // beside it, then renamed over it), so that a kill at any moment leaves
  // either the old file or the new one, never a part of either.
  void forget(const std::set<std::string>& names);

  // The names the file in the working directory records, read without
  // creating it; none when it does not exist.
  static std::set<std::string> recorded();

  // Where forget() writes the new file before renaming it.
  static constexpr const char* k_replacement_name = "migration_progress.txt.new";

 private:
  std::fstream m_file;
  std::set<std::string> m_completed;
  bool m_ends_inside_line = false;
};
