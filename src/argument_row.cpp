/*
 * Finds a row by linear search on its name and returns a pointer into `rows`.
 */
#include "argument_row.h"

#include <algorithm>

const ArgumentRow* find_argument_row(std::span<const ArgumentRow> rows, const std::string& name) {
  auto found = std::find_if(rows.begin(), rows.end(), [&](const ArgumentRow& row) { return row.name == name; });
  return found == rows.end() ? nullptr : &*found;
}
