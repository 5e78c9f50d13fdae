#include "migrate/signature_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "run_failure.h"

namespace {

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

bool write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Cuts off what part of a record reached the file; the failure that follows
// says what went wrong.
bool cut_back(int fd, off_t size) { return ftruncate(fd, size) == 0; }

// Where the file's last whole line ends: a line cut short after it (a kill,
// a full disk) is no record, and the next record must not join it.
off_t end_of_whole_lines(int fd, off_t size) {
  char chunk[4096];
  for (off_t end = size; end > 0;) {
    off_t begin = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
    ssize_t n = pread(fd, chunk, static_cast<size_t>(end - begin), begin);
    if (n != end - begin) return size;  // unreadable: left as it is, the reader skips it
    for (off_t at = end; at > begin; --at)
      if (chunk[at - 1 - begin] == '\n') return at;
    end = begin;
  }
  return 0;
}

}  // namespace

std::map<std::string, std::string> read_signature_lines(std::istream& in) {
  std::map<std::string, std::string> signatures;
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no line feed: cut short
    size_t tab = line.find('\t');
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
  exists_as_regular_file();
  int fd = open(k_name, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw file_failure("open", errno);
  off_t before = lseek(fd, 0, SEEK_END);
  if (before >= 0) {
    off_t whole = end_of_whole_lines(fd, before);
    if (whole < before && cut_back(fd, whole)) before = whole;
  }
  if (before < 0 || !write_all(fd, index_name + "\t" + signature + "\n")) {
    int error = errno;
    if (before >= 0) cut_back(fd, before);
    close(fd);
    throw file_failure("write a record to", error);
  }
  if (close(fd) != 0) throw file_failure("write a record to", errno);
}
