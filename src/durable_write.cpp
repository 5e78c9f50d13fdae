#include "durable_write.h"

#include <unistd.h>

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

bool write_durably_and_close(int fd, std::string_view text) {
  bool written = append_all(fd, text) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) return false;
  errno = error;
  return written;
}
