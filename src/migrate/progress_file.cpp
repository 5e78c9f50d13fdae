#include "migrate/progress_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "run_failure.h"

std::set<std::string> read_progress_lines(std::istream& in) {
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r' && !in.eof()) line.pop_back();
    names.insert(line);
  }
  return names;
}

ProgressFile::ProgressFile() {
  auto failure = [](const std::string& what) {
    return RunFailure(std::string("Cannot ") + what + " progress file " + k_name + ": " + std::strerror(errno));
  };
  if (std::filesystem::is_directory(k_name)) {
    errno = EISDIR;
    throw failure("open");
  }
  m_file.open(k_name, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
  if (!m_file) throw failure("open");
  m_completed = read_progress_lines(m_file);
  if (m_file.bad()) throw failure("read");
  m_file.clear();
}

void ProgressFile::record(const std::string& index_name) {
  m_file << index_name << '\n';
  m_file.flush();
  if (!m_file) throw RunFailure("Cannot record " + index_name + " in progress file " + k_name + ": " + std::strerror(errno));
}
