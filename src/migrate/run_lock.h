#pragma once

#include <string>

// One migration at a time in a working directory: an exclusive lock on a file
// beside the progress file, held for the whole run. The operating system
// releases it with the process, however the process ends (SIGKILL included),
// so a stale lock never blocks a resume.
class RunLock {
 public:
  static constexpr const char* k_name = "migration_progress.txt.lock";

  // Takes the lock at once or fails with a RunFailure saying that another
  // migration is running in this directory.
  RunLock();
  // Fails as the constructor would when another migration holds the lock,
  // without creating the file or keeping the lock: for a run that changes
  // nothing.
  static void check_free();
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  int m_fd;
};
