#include "migrate/records/progress_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "durable_write.h"
#include "migrate/run_lock.h"
#include "run_failure.h"

namespace {

// Calls `visit` with the name and the text (line break included) of each
// whole line; a last line without its line break is no line.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view line = text.substr(start, end + 1 - start);
    std::string_view name = line.substr(0, line.size() - 1);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    visit(name, line);
  }
}

std::set<std::string> names_in(std::string_view text) {
  std::set<std::string> names;
  for_each_line(text, [&](std::string_view name, std::string_view) { names.emplace(name); });
  return names;
}

// One of the files a run keeps beside its progress, as its messages name it.
struct ProgressPath {
  const char* role;
  const char* path;
};

constexpr ProgressPath k_progress{"progress file", ProgressFile::k_name};
constexpr ProgressPath k_replacement{"replacement file", ProgressFile::k_replacement_name};
constexpr ProgressPath k_paths[] = {k_progress, {"lock file", RunLock::k_name}, k_replacement};

RunFailure file_failure(const std::string& what, const ProgressPath& file = k_progress) {
  return RunFailure("Cannot " + what + " " + file.role + " " + file.path + ": " + std::strerror(errno));
}

struct FileKind {
  mode_t type;
  const char* name;
};

constexpr FileKind k_file_kinds[] = {{S_IFDIR, "a directory"},
                                     {S_IFIFO, "a FIFO"},
                                     {S_IFSOCK, "a socket"},
                                     {S_IFCHR, "a character device"},
                                     {S_IFBLK, "a block device"}};

const char* kind_of(mode_t mode) {
  for (const auto& kind : k_file_kinds)
    if ((mode & S_IFMT) == kind.type) return kind.name;
  return "a file of an unknown kind";
}

// A directory in the progress file's place fails as its opening always has.
void require_regular(const ProgressPath& file, mode_t mode) {
  if (S_ISREG(mode)) return;
  if (S_ISDIR(mode) && std::string_view(file.path) == k_progress.path) {
    errno = EISDIR;
    throw file_failure("open", file);
  }
  throw RunFailure(std::string("The ") + file.role + " " + file.path + " is not a regular file (" + kind_of(mode) +
                   "): move it away, or run from another directory.");
}

// Opens the file without waiting on it (opening a FIFO waits for its other
// end) and fails unless it is a regular file, which a check by name alone
// could not make sure of: the file may be replaced in between.
int open_regular(const ProgressPath& file, int flags, const std::string& what) {
  int fd = open(file.path, flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) throw file_failure(what, file);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    throw file_failure(what, file);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    require_regular(file, info.st_mode);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  char block[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw file_failure("read");
    if (n == 0) return text;
    text.append(block, static_cast<size_t>(n));
    at += n;
  }
}

// Writes `text` to a new file at the replacement path and makes it durable
// before the caller renames it into place.
void write_durably(const std::string& text) {
  int fd = open_regular(k_replacement, O_WRONLY | O_CREAT | O_TRUNC, "write");
  if (!write_durably_and_close(fd, text)) throw file_failure("write");
}

}  // namespace

std::set<std::string> read_progress_lines(std::istream& in) {
  return names_in(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void ProgressFile::check_regular_files() {
  for (const auto& file : k_paths) {
    struct stat info;
    if (stat(file.path, &info) == 0) require_regular(file, info.st_mode);
    else if (errno != ENOENT) throw file_failure("open", file);
  }
}

std::set<std::string> ProgressFile::recorded() {
  check_regular_files();
  if (access(k_name, F_OK) != 0 && errno == ENOENT) return {};
  int fd = open_regular(k_progress, O_RDONLY, "open");
  std::set<std::string> names;
  try {
    names = names_in(read_all(fd));
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return names;
}

ProgressFile::ProgressFile() {
  check_regular_files();
  m_fd = open_regular(k_progress, O_RDWR | O_CREAT | O_APPEND, "open");
  try {
    m_completed = names_in(read_all(m_fd));
  } catch (...) {
    close(m_fd);
    throw;
  }
}

ProgressFile::~ProgressFile() {
  if (m_fd >= 0) close(m_fd);
}

void ProgressFile::record(const std::string& index_name) {
  if (!append_record(m_fd, index_name + '\n'))
    throw RunFailure("Cannot record " + index_name + " in progress file " + k_name + ": " + std::strerror(errno));
}

void ProgressFile::forget(const std::set<std::string>& names) {
  std::string kept;
  for_each_line(read_all(m_fd), [&](std::string_view name, std::string_view line) {
    if (!names.count(std::string(name))) kept += line;
  });
  write_durably(kept);
  if (std::rename(k_replacement_name, k_name) != 0) throw file_failure("replace");
  // The descriptor still points at the file that was replaced.
  close(m_fd);
  m_fd = -1;
  m_fd = open_regular(k_progress, O_RDWR | O_APPEND, "open");
  for (const auto& name : names) m_completed.erase(name);
}
