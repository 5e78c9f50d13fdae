#include "verify/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "durable_write.h"
#include "migrate/records/progress_file.h"
#include "migrate/records/signature_file.h"
#include "migrate/run_lock.h"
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

// The files a run keeps in its working directory: a report written over one
// would replace the run's records, and the next run would plan from nothing.
struct OwnFile {
  const char* what;
  const char* name;
};

constexpr OwnFile k_own_files[] = {{"progress file", ProgressFile::k_name},
                                   {"progress file's replacement", ProgressFile::k_replacement_name},
                                   {"signature file", SignatureFile::k_name},
                                   {"lock file", RunLock::k_name}};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` names the working directory's file `own`: the same entry
// reached by any road (a "..", a linked directory), or the same file under
// another name (a hard or symbolic link to it).
bool names_own_file(const std::string& path, const char* own) {
  struct stat report, record, directory, working;
  if (stat(path.c_str(), &report) == 0 && stat(own, &record) == 0 && same_file(report, record)) return true;
  return base_name(path) == own && stat(directory_of(path).c_str(), &directory) == 0 && stat(".", &working) == 0 &&
         same_file(directory, working);
}

void refuse_own_files(const std::string& path) {
  for (const auto& own : k_own_files)
    if (names_own_file(path, own.name))
      throw RunFailure("Cannot write the report " + path + ": it is this run's own " + own.what + " " + own.name +
                       ", which the report would replace; name a file of its own. Nothing was changed.");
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
  refuse_own_files(m_path);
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
