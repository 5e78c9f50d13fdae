#include "verify/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "durable_write.h"
#include "run_failure.h"

namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

RunFailure write_failure(const std::string& path) {
  return RunFailure("Cannot write the report " + path + ": " + std::strerror(errno));
}

// The rename is durable once the directory is: a power cut right after the
// run must not bring back the report before it.
void sync_directory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

int ReportFile::open_temporary() const {
  int fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw write_failure(m_path);
  return fd;
}

ReportFile::ReportFile(std::string path) : m_path(std::move(path)), m_temporary(m_path + ".tmp") {
  if (m_path.empty()) throw RunFailure("The report file name (--report) is empty");
  std::string directory = directory_of(m_path);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw RunFailure("Cannot write the report " + m_path + ": the directory " + directory +
                     " does not exist. Nothing was changed.");
  if (stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw RunFailure("Cannot write the report " + m_path + ": it is a directory. Nothing was changed.");
  int fd = -1;
  try {
    fd = open_temporary();
  } catch (const RunFailure& failure) {
    throw RunFailure(std::string(failure.what()) + ". Nothing was changed.");
  }
  close(fd);
  unlink(m_temporary.c_str());
}

void ReportFile::write(std::string_view text) const {
  if (!write_durably_and_close(open_temporary(), text)) {
    int error = errno;
    unlink(m_temporary.c_str());
    errno = error;
    throw write_failure(m_path);
  }
  if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) throw write_failure(m_path);
  sync_directory(directory_of(m_path));
}
