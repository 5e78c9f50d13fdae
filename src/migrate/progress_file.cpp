/*
 * Keeps the names of completed indices in a text file. Opening reads the whole file into a set and
 * notes whether its last line lacks a line break; record() uses that note to keep names apart, and
 * forget() rewrites the file, reopens the stream and clears the note. The set holds what was read
 * at opening less what was forgotten, since record() does not add to it.
 */
#include "migrate/progress_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "run_failure.h"

std::set<std::string> read_progress_lines(std::istream& in) {
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // getline reaches the end of the file only on a last line without a line break, and a "\r"
    // there stays in the name: "a\r\nb\r" gives "a" and "b\r".
    if (!line.empty() && line.back() == '\r' && !in.eof()) line.pop_back();
    names.insert(line);
  }
  return names;
}

namespace {

// Takes the reason from errno, so it must be called before anything else can change it.
RunFailure file_failure(const std::string& what) {
  return RunFailure(std::string("Cannot ") + what + " progress file " + ProgressFile::k_name + ": " +
                    std::strerror(errno));
}

bool ends_inside_line(std::fstream& file) {
  // Reading to the end left the stream in a failed state, in which the read below would not work.
  file.clear();
  file.seekg(0, std::ios::end);
  if (file.tellg() <= 0) return false;
  file.seekg(-1, std::ios::end);
  return file.get() != '\n';
}

// Writes `text` to a new file at `path` and makes it durable before the
// caller renames it into place.
void write_durably(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw file_failure("write");
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, which file_failure still has to read.
      int error = errno;
      close(fd);
      errno = error;
      throw file_failure("write");
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) throw file_failure("write");
}

}  // namespace

std::set<std::string> ProgressFile::recorded() {
  std::error_code error;
  if (!std::filesystem::exists(k_name, error)) return {};
  if (std::filesystem::is_directory(k_name, error)) {
    // No call has failed at this point, so errno is set by hand to give the message its reason.
    errno = EISDIR;
    throw file_failure("open");
  }
  std::ifstream file(k_name, std::ios::binary);
  if (!file) throw file_failure("open");
  std::set<std::string> names = read_progress_lines(file);
  if (file.bad()) throw file_failure("read");
  return names;
}

ProgressFile::ProgressFile() {
  auto failure = file_failure;
  if (std::filesystem::is_directory(k_name)) {
    errno = EISDIR;
    throw failure("open");
  }
  m_file.open(k_name, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
  if (!m_file) throw failure("open");
  m_completed = read_progress_lines(m_file);
  if (m_file.bad()) throw failure("read");
  m_ends_inside_line = ends_inside_line(m_file);
  if (m_file.bad()) throw failure("read");
  m_file.clear();
}

void ProgressFile::record(const std::string& index_name) {
  // A file holding "a" becomes "a\nb\n" when "b" is recorded, not "ab\n".
  if (m_ends_inside_line) m_file << '\n';
  m_ends_inside_line = false;
  m_file << index_name << '\n';
  m_file.flush();
  if (!m_file)
    throw RunFailure("Cannot record " + index_name + " in progress file " + k_name + ": " + std::strerror(errno));
}

void ProgressFile::forget(const std::set<std::string>& names) {
  m_file.clear();
  m_file.seekg(0);
  std::string kept, line;
  while (std::getline(m_file, line)) {
    std::string name = line;
    if (!name.empty() && name.back() == '\r' && !m_file.eof()) name.pop_back();  // as read_progress_lines reads it
    // A kept last line gains a "\n" if it had none, so the new file ends on a whole line.
    if (!names.count(name)) kept += line + '\n';
  }
  if (m_file.bad()) throw file_failure("read");
  write_durably(k_replacement_name, kept);
  if (std::rename(k_replacement_name, k_name) != 0) throw file_failure("replace");
  // The stream still points at the file that was replaced.
  m_file.close();
  m_file.open(k_name, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
  if (!m_file) throw file_failure("open");
  // Done once the new file is in place and open, so a failure above leaves the set unchanged.
  for (const auto& name : names) m_completed.erase(name);
  m_ends_inside_line = false;
}
