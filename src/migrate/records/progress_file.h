#pragma once

#include <istream>
#include <set>
#include <string>

// The names recorded in a progress file's text: one per line, a line ending
// in "\n" or "\r\n"; nothing else is trimmed. A last line without its line
// break names nothing: it is a record cut short (a kill or a full disk during
// the write), whose text may well be another index's name, so its index
// counts as not copied.
std::set<std::string> read_progress_lines(std::istream& in);

// "migration_progress.txt" in the working directory, open for one phase:
// read once when opened (created empty when missing), then appended to, each
// line handed to the operating system at once.
class ProgressFile {
 public:
  static constexpr const char* k_name = "migration_progress.txt";
  // Where forget() writes the new file before renaming it.
  static constexpr const char* k_replacement_name = "migration_progress.txt.new";

  // Opens and reads the file; a RunFailure when it cannot, or when
  // check_regular_files() fails.
  ProgressFile();
  ~ProgressFile();
  ProgressFile(const ProgressFile&) = delete;
  ProgressFile& operator=(const ProgressFile&) = delete;

  const std::set<std::string>& completed_indices() const { return m_completed; }
  // Appends the name and a line break; a failure is a RunFailure that leaves
  // the file as it was before the call: a name written in part is cut off
  // again, so that it can never be read as a shorter index's name. A last
  // line left without its line break is cut off first, for the same reason:
  // ending it would make it a record.
  void record(const std::string& index_name);
  // Takes the names' lines out of the file, which is replaced whole (written
  // beside it, then renamed over it), so that a kill at any moment leaves
  // either the old file or the new one, never a part of either. A last line
  // without its line break is left out too.
  void forget(const std::set<std::string>& names);

  // The names the file in the working directory records, read without
  // creating it; none when it does not exist. A RunFailure when it cannot be
  // read, or when check_regular_files() fails.
  static std::set<std::string> recorded();

  // Fails with a RunFailure naming the first of the progress file, its lock
  // file and the replacement file that exists but is no regular file (a
  // FIFO there would hang the run at its first read or write). A missing one
  // passes.
  static void check_regular_files();

 private:
  int m_fd = -1;
  std::set<std::string> m_completed;
};
