#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The candidate a mistyped word most likely meant: the nearest by edit
// distance, '-' and '_' counted as the same letter, when it is near enough
// to be a slip (at most two edits, and fewer than a third of the word);
// none otherwise, or when two candidates are equally near.
std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates);
