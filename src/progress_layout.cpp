/*
 * Turns a view into one line of text and keeps nothing between calls. The fields' texts stand in
 * an array indexed by Field, and joining skips the empty ones, so clearing a text is how a field
 * is dropped. The terminal form measures the joined line again after each drop until it fits; the
 * log form has no width limit.
 */
#include "progress_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {

// This order is also the order on the line. field_count sizes the arrays and must stay last.
enum Field { place, bar, percent, counts, elapsed, rate, left, family, in_flight, field_count };

// The fields least worth their room go first when the line is too narrow.
constexpr std::array k_drop_order{in_flight, elapsed, family, place, rate, counts, left};
constexpr int k_widest_bar = 30;
constexpr int k_narrowest_bar = 10;

// Capped at 1.0, since a count above the total would make bar_text() ask for a negative number of
// dashes. A total of 0 counts as done.
double fraction_of(const ProgressView& view) {
  return view.total > 0 ? std::min(1.0, double(view.done) / double(view.total)) : 1.0;
}

std::string format(const char* pattern, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Every field's text but the bar's; an empty text is a field not shown.
std::array<std::string, field_count> field_texts(const ProgressView& view) {
  std::array<std::string, field_count> texts;
  texts[place] = view.place;
  // Cut, not rounded: 999 of 1000 shows 99%.
  texts[percent] = format("%3d%%", static_cast<int>(fraction_of(view) * 100));
  texts[counts] = format("%lld/%lld", view.done, view.total);
  texts[elapsed] = clock_text(view.elapsed) + " elapsed";
  texts[rate] = format("%.0f docs/s", view.rate);
  if (!view.finished) texts[left] = (view.left < 0 ? std::string("--:--:--") : clock_text(view.left)) + " left";
  texts[family] = view.family;
  if (view.in_flight > 0) texts[in_flight] = format("%zu in flight", view.in_flight);
  return texts;
}

std::string bar_text(const ProgressView& view, int marks) {
  int filled = static_cast<int>(fraction_of(view) * marks);
  return "[" + std::string(filled, '#') + std::string(marks - filled, '-') + "]";
}

std::string joined(const std::array<std::string, field_count>& texts) {
  std::string line;
  for (const auto& text : texts) {
    if (text.empty()) continue;
    if (!line.empty()) line += ' ';
    line += text;
  }
  return line;
}

}  // namespace

std::string clock_text(double seconds) {
  // Negative times give 00:00:00.
  long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
  return format("%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
}

std::string index_place(size_t number, size_t count) {
  return "index " + std::to_string(number) + "/" + std::to_string(count);
}

std::string terminal_line(const ProgressView& view, int width) {
  const int room = std::max(width - 1, 0);
  auto texts = field_texts(view);
  // The bar takes what the other fields leave, with its separating space.
  int marks = std::min(k_widest_bar, room - static_cast<int>(joined(texts).size()) - 3);
  // The 3 above is two brackets and a space. At width 120, with 95 characters of other fields, 119
  // - 95 - 3 leaves 21 marks.
  if (marks >= k_narrowest_bar) {
    texts[bar] = bar_text(view, marks);
    return joined(texts);
  }
  for (Field field : k_drop_order) {
    if (static_cast<int>(joined(texts).size()) <= room) break;
    texts[field].clear();
  }
  std::string line = joined(texts);
  // Needed when even the percentage is too wide: width 3 keeps two characters of " 45%".
  if (static_cast<int>(line.size()) > room) line.resize(room);
  return line;
}

std::string log_line(const ProgressView& view, const std::string& subject, const std::string& local_time) {
  auto texts = field_texts(view);
  // Removes the padding that holds the percentage at three digits on a terminal.
  texts[percent].erase(0, texts[percent].find_first_not_of(' '));
  return local_time + " " + subject + ": " + joined(texts);
}
