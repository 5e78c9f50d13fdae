/*
 * Checks the layout by exact text and by rule. The exact cases take one running copy through eight
 * widths, then cover the bar, the log form and the clock text. The rule test runs six different
 * states over five widths and asks only that the line fits, keeps its percentage and drops fields
 * in order. That order is written out again here, apart from the layout's own list, so a change to
 * one needs the same change in the other.
 */
#include "progress_layout.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// How far a view is, and its times: elapsed seconds, rate, seconds left.
struct Counts {
  long long done;
  long long total;
};
struct Times {
  double elapsed;
  double rate;
  double left;
};

// Leaves `finished` and `in_flight` at their defaults: the view is a running one that shows no
// requests until a caller sets them.
ProgressView make_view(Counts counts, Times times, std::string place = "", std::string family = "") {
  ProgressView view;
  view.done = counts.done;
  view.total = counts.total;
  view.elapsed = times.elapsed;
  view.rate = times.rate;
  view.left = times.left;
  view.place = std::move(place);
  view.family = std::move(family);
  return view;
}

// A finished view: nothing left, so no time left either.
ProgressView finished_view(Counts counts, Times times) {
  // The caller's times.left is ignored in favour of -1, the value for unknown.
  ProgressView view = make_view(counts, {times.elapsed, times.rate, -1});
  view.finished = true;
  return view;
}

ProgressView family_copy() {
  return make_view({90000, 200000}, {14.2, 13894.4, 7.9}, "index 3/24", "family 1290000/4800000");
}

struct WidthCase {
  // The terminal's width; the line may fill one column less.
  int width;
  std::string line;
};

// One state across the widths: the bar shrinks, then goes, then the fields
// go in their order.
const std::vector<WidthCase> k_family_copy_lines = {
    {200,
     "index 3/24 [#############-----------------]  45% 90000/200000 00:00:14 elapsed 13894 docs/s 00:00:07 left "
     "family 1290000/4800000"},
    {120,
     "index 3/24 [#########------------]  45% 90000/200000 00:00:14 elapsed 13894 docs/s 00:00:07 left "
     "family 1290000/4800000"},
    {80, "index 3/24  45% 90000/200000 13894 docs/s 00:00:07 left family 1290000/4800000"},
    {60, "index 3/24  45% 90000/200000 13894 docs/s 00:00:07 left"},
    {40, " 45% 90000/200000 00:00:07 left"},
    {20, " 45% 00:00:07 left"},
    {10, " 45%"},
    {3, " 4"},
};

// At width 40 there is room for 39: without the place the line still takes 44 characters, without
// the rate 31, so both go. At width 20 the 18 characters left just fit in 19.
TEST(TerminalLine, FamilyCopyAtEachWidth) {
  for (const auto& c : k_family_copy_lines) EXPECT_EQ(terminal_line(family_copy(), c.width), c.line) << c.width;
}

// The fields in the order they are dropped, each with a test of whether a
// line shows it.
struct FieldMark {
  const char* name;
  // Takes the view too, because the family, the place and the counts are recognised by that view's
  // own text.
  bool (*shown)(const ProgressView&, const std::string&);
};

// An empty part would be found in any line, so it is refused: a view without a place must not seem
// to show one.
bool contains(const std::string& line, const std::string& part) {
  return !part.empty() && line.find(part) != std::string::npos;
}

// The bar comes first here, though the layout's list leaves it out: it goes before that list is
// used.
const std::vector<FieldMark> k_drop_order = {
    {"bar", [](const ProgressView&, const std::string& l) { return contains(l, "["); }},
    {"in flight", [](const ProgressView&, const std::string& l) { return contains(l, " in flight"); }},
    {"elapsed", [](const ProgressView&, const std::string& l) { return contains(l, " elapsed"); }},
    {"family", [](const ProgressView& v, const std::string& l) { return contains(l, v.family); }},
    {"place", [](const ProgressView& v, const std::string& l) { return contains(l, v.place); }},
    {"rate", [](const ProgressView&, const std::string& l) { return contains(l, " docs/s"); }},
    {"counts",
     [](const ProgressView& v, const std::string& l) {
       return contains(l, std::to_string(v.done) + "/" + std::to_string(v.total));
     }},
    {"left", [](const ProgressView&, const std::string& l) { return contains(l, " left"); }},
};

// Tells a field that was dropped from one the view never had. The names must match those in
// k_drop_order, as an unknown name counts as present.
bool has_field(const ProgressView& view, const std::string& name) {
  if (name == "family") return !view.family.empty();
  if (name == "place") return !view.place.empty();
  if (name == "left") return !view.finished;
  if (name == "in flight") return view.in_flight > 0;
  return true;
}

// A copy with its bulk requests in flight shown.
ProgressView writing() {
  ProgressView view = family_copy();
  view.in_flight = 12;
  return view;
}

struct StateCase {
  const char* name;
  ProgressView view;
};

// The states differ in which fields they lack: some have no family or place, the finished one has
// no time left. The stalled one stretches the line with ten-digit totals and 111 hours elapsed.
std::vector<StateCase> states() {
  return {
      {"family copy", family_copy()},
      {"alone", make_view({1234, 200000}, {3, 411.3, 483.4})},
      {"read_test done", finished_view({1000000, 1000000}, {72, 13888.9, 0})},
      {"stalled", make_view({5, 7000000000}, {400000, 0, -1}, "index 124/365", "family 123456789/7000000000")},
      {"side by side", make_view({4500000, 9000000}, {3601, 25000, 180}, "3 copying, 12/24 done")},
      {"writing", writing()},
  };
}

TEST(TerminalLine, FitsAndDropsFieldsInOrder) {
  for (const auto& state : states()) {
    for (int width : {40, 60, 80, 120, 200}) {
      std::string line = terminal_line(state.view, width);
      SCOPED_TRACE(std::string(state.name) + " at " + std::to_string(width) + ": " + line);
      EXPECT_LE(static_cast<int>(line.size()), width - 1);
      // Checked by itself, as the percentage is not among the fields that may go.
      EXPECT_TRUE(contains(line, "%"));
      // Once one field is gone, every field before it in the order is gone.
      bool dropping = true;
      // Walks from the field dropped last to the one dropped first. The first field missing ends
      // the run of shown ones, and each field after it must be missing too. For the family copy at
      // width 60 the time left, counts, rate and place are shown; the family is missing, so the
      // elapsed time and the bar must be as well.
      for (auto it = k_drop_order.rbegin(); it != k_drop_order.rend(); ++it) {
        if (!has_field(state.view, it->name)) continue;
        bool shown = it->shown(state.view, line);
        if (!dropping) {
          EXPECT_FALSE(shown) << it->name;
        }
        if (!shown) dropping = false;
      }
      // At this width each state leaves room for more than 30 marks, so the bar stops at its
      // widest.
      if (width == 200) {
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(\[[#-]{30}\])")));
      }
    }
  }
}

TEST(TerminalLine, BarShowsTheFractionDone) {
  ProgressView view = finished_view({1, 4}, {0, 0, 0});
  // A quarter of 30 marks is 7.5, cut to 7 filled ones.
  EXPECT_EQ(terminal_line(view, 200), "[#######-----------------------]  25% 1/4 00:00:00 elapsed 0 docs/s");
  // With nothing to do the bar is full and no division by zero takes place.
  view.total = 0;
  view.done = 0;
  EXPECT_EQ(terminal_line(view, 200), "[##############################] 100% 0/0 00:00:00 elapsed 0 docs/s");
}

TEST(LogLine, EveryFieldButTheBarAfterTimeAndSubject) {
  EXPECT_EQ(log_line(family_copy(), "t-2020-edge.morvane", "2026-12-15 10:31:02"),
            "2026-12-15 10:31:02 t-2020-edge.morvane: index 3/24 45% 90000/200000 00:00:14 elapsed 13894 docs/s "
            "00:00:07 left family 1290000/4800000");
  // 3725 s are 1 h, 2 min and 5 s; the negative time left shows as dashes.
  EXPECT_EQ(log_line(make_view({0, 10}, {3725, 0, -1}), "x", "T"),
            "T x: 0% 0/10 01:02:05 elapsed 0 docs/s --:--:-- left");
  EXPECT_EQ(log_line(writing(), "x", "T"),
            "T x: index 3/24 45% 90000/200000 00:00:14 elapsed 13894 docs/s 00:00:07 left family 1290000/4800000 12 in "
            "flight");
}

// 59.9 s must not round up to a minute, and 360000 s are 100 hours, which take a third digit
// instead of starting again after a day.
TEST(ClockText, HoursGrowPastADay) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00:00"}, {59.9, "00:00:59"}, {3600, "01:00:00"}, {360000, "100:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clock_text(seconds), text) << seconds;
}

}  // namespace
