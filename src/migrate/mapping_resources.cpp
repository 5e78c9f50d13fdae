/*
 * Builds the path of an index mapping file and loads it as JSON. The requested version supplies
 * the start of the relative path, the mapping kind its ending, and a build flag decides which base
 * directory it is resolved against. Loading then checks existence, file type, opening and syntax
 * in that order, so each failure stops the run with a message of its own that holds the full path.
 */
#include "migrate/mapping_resources.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/morvane_generation.h"
#include "json_util.h"
#include "run_failure.h"

namespace {

// Each ending starts with an underscore because it is appended directly to the generation's
// mapping_prefix, with no separator between.
const char* kind_ending(MappingKind kind) {
  switch (kind) {
    case MappingKind::tag: return "_tag_mapping.json";
    case MappingKind::annotation: return "_annotation_mapping.json";
    case MappingKind::data: return "_data_mapping.json";
  }
  // Reached only for a value that is none of the enumerators; the switch has no default, so
  // compilers that check enum switches can flag a kind added without its ending.
  return "";
}

std::filesystem::path resource_base() {
#ifdef MORVANE_PACKAGED
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Goes up from the executable's file to its directory and then to that directory's parent:
  // /opt/x/bin/tool gives /opt/x, below which the data directory lies. If the link cannot be read,
  // the working directory is used instead.
  if (!error) return executable.parent_path().parent_path() / MORVANE_PACKAGED_DATA_DIR;
#endif
  return std::filesystem::current_path();
}

// Where the files are looked for, and how to point the tool at them.
#ifdef MORVANE_PACKAGED
constexpr const char* k_where_mappings_are =
    "The installed tool reads its mapping files from the package's share/morvane_tool/index_mappings/ beside its "
    "own directory: reinstall the package, or unpack the whole archive (README: Where the tool finds its mapping "
    "files).";
#else
constexpr const char* k_where_mappings_are =
    "A tool built from source reads its mapping files from index_mappings/ under the working directory: run it "
    "from the repository's root, or link the repository's index_mappings directory into this one (ln -s "
    "<repository>/index_mappings .); the packaged tool finds them wherever it runs (README: Where the tool finds "
    "its mapping files).";
#endif

}  // namespace

std::string resource_path(const std::string& relative_path) { return (resource_base() / relative_path).string(); }

rapidjson::Document load_index_mapping(long long version, MappingKind kind) {
  std::string path = resource_path(std::string(generation(version).mapping_prefix) + kind_ending(kind));
  // With an error code these queries do not throw; a path whose status cannot be read makes exists
  // return false and is reported as not found.
  std::error_code status_error;
  if (!std::filesystem::exists(path, status_error))
    throw RunFailure("Index mapping file not found: " + path + ". " + k_where_mappings_are);
  // Tested before opening because on Linux a directory can be opened as a stream and fails only
  // when it is read.
  if (std::filesystem::is_directory(path, status_error))
    throw RunFailure("Cannot read index mapping file " + path + ": it is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw RunFailure("Cannot read index mapping file " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw RunFailure("Cannot read index mapping file " + path + ": " + std::strerror(errno));
  rapidjson::Document mapping;
  std::string error;
  if (!parse_json(content.str(), mapping, error))
    throw RunFailure("Index mapping file " + path + " is not valid JSON: " + error);
  return mapping;
}
