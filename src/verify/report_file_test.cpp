/*
 * Runs ReportFile against a real directory: what its constructor refuses and with which message,
 * and that write() replaces an older report completely. The fixture makes a directory for each
 * test and removes it afterwards, and its helpers turn a refusal or a file's content into a string
 * to compare.
 */
#include "verify/report_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_failure.h"

namespace {

namespace fs = std::filesystem;

class ReportFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    m_directory = fs::temp_directory_path() / ("report_file_test." + std::to_string(getpid()));
    fs::create_directories(m_directory);
  }
  void TearDown() override { fs::remove_all(m_directory); }

  std::string path(const char* name) const { return (m_directory / name).string(); }

  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string content(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The failure's message, or "" when the report file was accepted.
  static std::string refusal(const std::string& file) {
    // Only a RunFailure counts as a refusal; another exception leaves the helper and fails the
    // test.
    try {
      ReportFile report(file);
    } catch (const RunFailure& failure) {
      return failure.what();
    }
    return "";
  }

  fs::path m_directory;
};

TEST_F(ReportFileTest, RefusesAMissingDirectoryOrADirectoryAtOnce) {
  EXPECT_EQ(refusal(path("none/report.json")), "Cannot write the report " + path("none/report.json") +
                                                   ": the directory " + path("none") +
                                                   " does not exist. Nothing was changed.");
  // The same kind of path is refused for another reason once it exists as a directory.
  fs::create_directory(path("taken"));
  EXPECT_EQ(refusal(path("taken")),
            "Cannot write the report " + path("taken") + ": it is a directory. Nothing was changed.");
  EXPECT_EQ(refusal(""), "The report file name (--report) is empty");
  // The check leaves nothing behind.
  EXPECT_EQ(refusal(path("report.json")), "");
  EXPECT_FALSE(fs::exists(path("report.json")));
  EXPECT_FALSE(fs::exists(path("report.json.tmp")));
}

TEST_F(ReportFileTest, ReplacesTheReportWholeAndLeavesNoTemporary) {
  ReportFile report(path("report.json"));
  { std::ofstream(path("report.json")) << "an older, longer report\n"; }
  // The older text is longer than the three bytes written here, so a write that did not replace
  // the whole file would leave its tail behind.
  report.write("{}\n");
  EXPECT_EQ(content(path("report.json")), "{}\n");
  EXPECT_FALSE(fs::exists(path("report.json.tmp")));
}

}  // namespace
