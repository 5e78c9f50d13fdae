#include "durable_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool append_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Where the file's whole lines end: after its last line break; -1 (errno
// set) when it cannot be read.
off_t end_of_whole_lines(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  char block[4096];
  for (off_t end = info.st_size; end > 0;) {
    off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
    ssize_t n = pread(fd, block, static_cast<size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    size_t last = std::string_view(block, static_cast<size_t>(n)).rfind('\n');
    if (last != std::string_view::npos) return start + static_cast<off_t>(last) + 1;
    end = start;
  }
  return 0;
}

}  // namespace

bool append_record(int fd, std::string_view line) {
  off_t whole = end_of_whole_lines(fd);
  if (whole < 0 || ftruncate(fd, whole) != 0) return false;
  if (append_all(fd, line)) return true;
  int error = errno;
  // Should this fail too, the part written stays as a last line without its
  // line break, which records nothing either.
  [[maybe_unused]] int undone = ftruncate(fd, whole);
  errno = error;
  return false;
}

bool write_durably_and_close(int fd, std::string_view text) {
  bool written = append_all(fd, text) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) return false;
  errno = error;
  return written;
}
