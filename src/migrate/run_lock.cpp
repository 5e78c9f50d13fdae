#include "migrate/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run_failure.h"

namespace {

// Takes the lock on `fd` at once; on failure closes it and says why.
void lock_or_fail(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  int error = errno;
  close(fd);
  if (error == EWOULDBLOCK)
    throw RunFailure(
        std::string("Another migration is running in this directory (it holds ") + RunLock::k_name +
        "): wait for it to end. A migration resumes from its own directory: once it has ended, run the same "
        "command here again.");
  throw RunFailure(std::string("Cannot lock ") + RunLock::k_name + ": " + std::strerror(error));
}

}  // namespace

RunLock::RunLock() : m_fd(open(k_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (m_fd < 0) throw RunFailure(std::string("Cannot open the lock file ") + k_name + ": " + std::strerror(errno));
  lock_or_fail(m_fd);
}

void RunLock::check_free() {
  int fd = open(k_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // no run has ever held it here
  lock_or_fail(fd);
  close(fd);
}

RunLock::~RunLock() { close(m_fd); }
