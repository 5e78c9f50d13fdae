/*
 * Stores signatures as lines of text, appended on each record and folded into a map when read.
 * Both directions first check what kind of file stands at the name, and system errors become
 * RunFailures.
 */
#include "migrate/records/signature_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "durable_write.h"
#include "run_failure.h"

namespace {

// Takes the error as a value, so that a caller can save errno before a cleanup call changes it.
RunFailure file_failure(const std::string& what, int error) {
  return RunFailure("Cannot " + what + " " + SignatureFile::k_name + ": " + std::strerror(error));
}

// A FIFO or a device would hang the run or swallow the records.
bool exists_as_regular_file() {
  struct stat status {};
  if (stat(SignatureFile::k_name, &status) != 0) {
    if (errno == ENOENT) return false;
    throw file_failure("read", errno);
  }
  if (!S_ISREG(status.st_mode))
    throw RunFailure(std::string("Cannot use ") + SignatureFile::k_name + ": it is not a regular file");
  return true;
}

}  // namespace

std::map<std::string, std::string> read_signature_lines(std::istream& in) {
  std::map<std::string, std::string> signatures;
  std::string line;
  while (std::getline(in, line)) {
    // getline still returns a last line that lacks its line feed, but then sets eof, which tells
    // it from a whole one.
    if (in.eof()) break;  // no line feed: cut short
    size_t tab = line.find('\t');
    // Skips a line with an empty name, no tab or a second tab.
    if (tab == 0 || tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) continue;
    if (tab + 1 == line.size()) continue;
    signatures[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return signatures;
}

std::map<std::string, std::string> SignatureFile::recorded() {
  if (!exists_as_regular_file()) return {};
  std::ifstream file(k_name, std::ios::binary);
  if (!file) throw file_failure("open", errno);
  auto signatures = read_signature_lines(file);
  if (file.bad()) throw file_failure("read", errno);
  return signatures;
}

void SignatureFile::record(const std::string& index_name, const std::string& signature) {
  // Called for its exception only: a missing file is fine here, as open creates it.
  exists_as_regular_file();
  int fd = open(k_name, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw file_failure("open", errno);
  if (!append_record(fd, index_name + "\t" + signature + "\n")) {
    // close may overwrite errno, so the cause is kept first.
    int error = errno;
    close(fd);
    throw file_failure("write a record to", error);
  }
  if (close(fd) != 0) throw file_failure("write a record to", errno);
}
