#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// For unit tests of what the tool keeps in its working directory: a fresh
// empty directory made the working directory for the object's life, then
// removed, the previous working directory restored.
class ScopedWorkDirectory {
 public:
  explicit ScopedWorkDirectory(const std::string& prefix) : m_previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory from " + pattern);
    m_path = pattern;
    std::filesystem::current_path(m_path);
  }
  ~ScopedWorkDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  ScopedWorkDirectory(const ScopedWorkDirectory&) = delete;
  ScopedWorkDirectory& operator=(const ScopedWorkDirectory&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  // The whole text of a file in the working directory; empty when it is missing.
  static std::string text_of(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path m_previous;
  std::filesystem::path m_path;
};
