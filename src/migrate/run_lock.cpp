#include "migrate/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run_failure.h"

RunLock::RunLock() : m_fd(open(k_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (m_fd < 0) throw RunFailure(std::string("Cannot open the lock file ") + k_name + ": " + std::strerror(errno));
  if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) return;
  int error = errno;
  close(m_fd);
  if (error == EWOULDBLOCK)
    throw RunFailure(std::string("Another migration is running in this directory (it holds ") + k_name +
                     "): wait for it to end, or start this one from another directory.");
  throw RunFailure(std::string("Cannot lock ") + k_name + ": " + std::strerror(error));
}

RunLock::~RunLock() { close(m_fd); }
