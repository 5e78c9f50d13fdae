#pragma once

#include <rapidjson/document.h>

#include <string>

enum class MappingKind { tag, annotation, data };

// The full path of one of the tool's data files. A packaged build (built with
// MORVANE_PACKAGED) looks in the data directory of its installation, found
// from the executable's own location; an unpackaged build looks in the
// current working directory.
std::string resource_path(const std::string& relative_path);

// Reads index_mappings/v<version>_<kind>_mapping.json; a missing, unreadable
// or invalid file is a RunFailure naming the file.
rapidjson::Document load_index_mapping(long long version, MappingKind kind);
