/*
 * Copies an object's member names and sorts them; a value that is no object gives an empty list.
 */
#include "sorted_names.h"

#include <algorithm>

std::vector<std::string> sorted_names(const rapidjson::Value& object) {
  std::vector<std::string> names;
  // The explicit length keeps a name whole even if it holds a null character.
  if (object.IsObject())
    for (const auto& member : object.GetObject())
      names.emplace_back(member.name.GetString(), member.name.GetStringLength());
  std::sort(names.begin(), names.end());
  return names;
}
