/*
 * Runs the display on a temporary file and a clock moved by hand, so that timed lines can be
 * tested without waiting. With the heartbeat thread off, moving the clock writes nothing by
 * itself: a test must then step, call heartbeat(), log or close. The file is read back whole each
 * time, so line counts include earlier lines. The local time in a line is the real one, so it is
 * matched by pattern or left out of the comparison.
 */
#include "progress_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A display writing to a file (no terminal), on a clock the test moves.
struct LoggedDisplay {
  // Declared before the display so that it is destroyed after it: the display's destructor may
  // still write a last line here and read `now`.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
  Clock::time_point now{};
  std::unique_ptr<ProgressDisplay> display;

  explicit LoggedDisplay(long long total, ProgressSetup setup = {}) {
    setup.out = file.get();
    // Captures this object's address, so a LoggedDisplay must stay where it was built.
    setup.clock = [this] { return now; };
    setup.heartbeat_thread = false;
    display = std::make_unique<ProgressDisplay>(total, setup);
  }
  void wait(int seconds) { now += std::chrono::seconds(seconds); }
  std::vector<std::string> lines() {
    std::fflush(file.get());
    std::rewind(file.get());
    std::string text;
    // Reading on to the end leaves the file position there, so the display's next line is
    // appended. The int keeps EOF apart from every byte.
    for (int c; (c = std::fgetc(file.get())) != EOF;) text += static_cast<char>(c);
    std::vector<std::string> result;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      result.push_back(text.substr(start, end - start));
    return result;
  }
};

// Shuts out the carriage return and the escape character, which belong to the terminal form.
const std::regex k_log_line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [^:\r\x1b]+: [^\r\x1b]*$)");

TEST(ProgressDisplayLog, ALineAtLeastEveryThirtySecondsWhileSteppingAndOneAtTheEnd) {
  ProgressSetup setup = progress_of("idx");
  setup.place = "index 2/3";
  setup.family_done = 500;
  setup.family_total = 200500;
  LoggedDisplay log(100000, setup);
  // Each advance of 1000 passes the 512 steps between clock reads, so the clock is looked at every
  // second.
  for (int second = 1; second <= 65; ++second) {
    log.wait(1);
    log.display->advance(1000);
  }
  EXPECT_EQ(log.lines().size(), 2u);  // at 30 s and at 60 s
  log.display->close();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, k_log_line)) << line;
  // The time left is the family's: 200500 - 30500 = 170000 documents at 1000 a second are 170 s,
  // or 00:02:50.
  EXPECT_NE(lines[0].find(" idx: index 2/3 30% 30000/100000 00:00:30 elapsed 1000 docs/s 00:02:50 left "
                          "family 30500/200500"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[2].find(" idx: index 2/3 65% 65000/100000 00:01:05 elapsed 1000 docs/s family 65500/200500"),
            std::string::npos)
      << lines[2];
}

TEST(ProgressDisplayLog, ThePulseLogsAStalledCopy) {
  LoggedDisplay log(1000, progress_of("idx"));
  log.wait(5);
  log.display->advance(600);  // the first check: too early for a line
  // Ends 29 s after the start, one second before a line is due.
  for (int second = 0; second < 24; ++second) {
    log.wait(1);
    log.display->heartbeat();
  }
  EXPECT_TRUE(log.lines().empty());
  log.wait(1);
  log.display->heartbeat();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Stalled for longer than the window: no rate, no estimate.
  EXPECT_NE(lines[0].find(" idx: 60% 600/1000 00:00:30 elapsed 0 docs/s --:--:-- left"), std::string::npos) << lines[0];
  // The interval now runs from the line written at 30 s: 59 s is too early, 60 s is due.
  log.wait(29);
  log.display->heartbeat();
  EXPECT_EQ(log.lines().size(), 1u);
  log.wait(1);
  log.display->heartbeat();
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(ProgressDisplayLog, EachPartEndsWithALineNamingIt) {
  LoggedDisplay log(30, progress_of("read_test"));
  const std::vector<std::string> parts = {"a", "b"};
  for (size_t i = 0; i < parts.size(); ++i) {
    log.display->set_part(parts[i], index_place(i + 1, parts.size()));
    // Too few steps to bring a line by themselves; log_now() writes it whatever the time since the
    // last one.
    for (int d = 0; d < 15; ++d) log.display->step();
    log.wait(3);
    log.display->log_now();
  }
  log.display->set_part("read_test", "");
  log.display->close();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" a: index 1/2 50% 15/30 00:00:03 elapsed 5 docs/s 00:00:03 left"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" b: index 2/2 100% 30/30 00:00:06 elapsed 5 docs/s 00:00:00 left"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(" read_test: 100% 30/30 00:00:06 elapsed 5 docs/s"), std::string::npos) << lines[2];
}

TEST(ProgressDisplayLog, ClosingTwiceWritesOnce) {
  LoggedDisplay log(3);
  log.display->close();
  log.display->close();
  // The destructor closes once more and finds the display already closed.
  log.display.reset();
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
