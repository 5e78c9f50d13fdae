#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

// The member names of a server's response object, sorted by character code.
std::vector<std::string> sorted_names(const rapidjson::Value& object);
