/*
 * Suggests a candidate by Levenshtein distance, and refuses to guess when the nearest one is too
 * far off or shares its distance with another.
 */
#include "near_miss.h"

#include <algorithm>
#include <numeric>

namespace {

char folded(char c) { return c == '-' ? '_' : c; }

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t substitution = diagonal + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1);
      // One row serves for the whole table, so the old value is saved before it is overwritten:
      // the next column needs it as its diagonal.
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates) {
  // Three letters allow 0 edits, four to six allow 1, seven or more allow 2; for an empty word the
  // subtraction wraps round and gives 2, so the end of the function tests for it separately.
  const size_t limit = std::min<size_t>(2, (word.size() - 1) / 3);
  std::optional<std::string> best;
  size_t best_distance = limit + 1;
  bool tie = false;
  for (const auto& candidate : candidates) {
    size_t distance = edit_distance(word, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
      tie = false;
    } else if (distance == best_distance && best != candidate) {
      tie = true;
    }
  }
  if (tie || best_distance > limit || word.empty()) return std::nullopt;
  return best;
}
