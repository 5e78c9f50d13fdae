// libFuzzer target: reading the progress file. The input is the file's
// text; read_progress_lines must give exactly the names of a plain reading
// of that text: one name per line, a line ending in "\n" or "\r\n", a last
// line without a line break naming nothing, nothing else trimmed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "migrate/records/progress_file.h"

namespace {

std::set<std::string> expected_names(std::string_view text) {
  std::set<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // last line, no line break: cut short
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    names.insert(std::string(line));
    start = end + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::set<std::string> names = read_progress_lines(in);
  if (names != expected_names(text)) {
    std::fprintf(stderr, "read_progress_lines disagrees with a plain reading of %zu bytes (%zu names, expected %zu)\n",
                 size, names.size(), expected_names(text).size());
    std::abort();
  }
  for (const auto& name : names)
    if (name.find('\n') != std::string::npos) std::abort();
  return 0;
}
