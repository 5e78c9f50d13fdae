/*
 * Tests the progress file against a real file system, comparing its exact bytes after each change.
 * The parsing table needs only a string stream; the other tests run in a scratch working
 * directory, because ProgressFile uses fixed relative names. Much of the weight lies on records
 * cut short: an unfinished last line must never count as a name, whether it was found at opening,
 * left by a failed write or met while forgetting. The rest covers things other than regular files
 * standing at the paths a run uses, and the replacement of the whole file by forget().
 */
#include "migrate/records/progress_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_failure.h"
#include "scoped_work_directory.h"

namespace {

namespace fs = std::filesystem;

struct LinesCase {
  const char* label;
  std::string text;
  std::set<std::string> names;
};

class ReadProgressLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ReadProgressLines, OneNamePerLine) {
  std::istringstream in(GetParam().text);
  EXPECT_EQ(read_progress_lines(in), GetParam().names);
}

// Only a "\n" completes a name, so "a\nb\r" yields just "a", while the empty line in "a\n\n"
// yields an empty name. A "\r" is dropped only directly before the "\n".
INSTANTIATE_TEST_SUITE_P(
    Table, ReadProgressLines,
    testing::Values(LinesCase{"empty", "", {}},
                    LinesCase{"line_feeds", "a.edge.morvane\nb.edge.morvane\n", {"a.edge.morvane", "b.edge.morvane"}},
                    LinesCase{"carriage_return_line_feeds", "a\r\nb\r\n", {"a", "b"}},
                    LinesCase{"mixed_line_breaks", "a\r\nb\nc\r\n", {"a", "b", "c"}},
                    LinesCase{"trailing_space_kept", "a \n b\n", {"a ", " b"}},
                    LinesCase{"last_line_without_break_names_nothing", "a\nb", {"a"}},
                    LinesCase{"only_line_without_break", "a.edge.morvane", {}},
                    LinesCase{"lone_carriage_return_at_end", "a\nb\r", {"a"}},
                    LinesCase{"empty_line_is_a_name", "a\n\n", {"a", ""}},
                    LinesCase{"carriage_return_inside_kept", "a\rb\n", {"a\rb"}}),
    [](const testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.label); });

// Runs a test inside a fresh empty working directory.
class ProgressFileTest : public testing::Test {
 protected:
  static std::string on_disk() { return ScopedWorkDirectory::text_of(ProgressFile::k_name); }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a test opens it. Binary mode keeps "\r\n" as written.
  static void write_file(const std::string& text) { std::ofstream(ProgressFile::k_name, std::ios::binary) << text; }

  // Must stay declared before m_dir, which is initialized from it.
  ScopedWorkDirectory m_work{"progress_file_test"};
  const fs::path& m_dir = m_work.path();
};

TEST_F(ProgressFileTest, MissingFileIsCreatedEmpty) {
  ProgressFile progress;
  EXPECT_TRUE(progress.completed_indices().empty());
  EXPECT_TRUE(fs::is_regular_file(m_dir / "migration_progress.txt"));
  EXPECT_EQ(on_disk(), "");
}

TEST_F(ProgressFileTest, ReadsExistingNamesAndAppendsEachRecordAtOnce) {
  write_file("a.edge.morvane\r\nb.edge.morvane\n");
  ProgressFile progress;
  EXPECT_EQ(progress.completed_indices(), (std::set<std::string>{"a.edge.morvane", "b.edge.morvane"}));

  progress.record("c.edge.morvane");
  // The "\r\n" of the first line survives, as recording appends and does not rewrite the lines
  // before it.
  EXPECT_EQ(on_disk(), "a.edge.morvane\r\nb.edge.morvane\nc.edge.morvane\n");
  progress.record("d.edge.morvane");
  EXPECT_EQ(on_disk(), "a.edge.morvane\r\nb.edge.morvane\nc.edge.morvane\nd.edge.morvane\n");
  // Recording does not change what was read when the file was opened.
  EXPECT_EQ(progress.completed_indices().size(), 2u);
}

// A last line without its line break may be a longer name cut short: ended
// with a line break it would become a record, so it goes.
TEST_F(ProgressFileTest, RecordCutsOffALastLineWithoutBreak) {
  // The text a file starts with, and what must be left of it once the unfinished last line is
  // gone.
  struct {
    const char* before;
    const char* whole_lines;
  } cases[] = {{"a", ""}, {"x\r\na", "x\r\n"}, {"x\na\r", "x\n"}, {"x\nab.edge.morvane", "x\n"}};
  for (const auto& c : cases) {
    write_file(c.before);
    ProgressFile progress;
    // Compared before the first record, while the unfinished line is still in the file: both ways
    // of reading must ignore it.
    EXPECT_EQ(progress.completed_indices(), ProgressFile::recorded()) << c.before;
    // The cut line must not show up in either form, with its "\r" or without.
    EXPECT_EQ(progress.completed_indices().count("a") + progress.completed_indices().count("a\r"), 0u) << c.before;
    progress.record("b");
    // A second record shows that the cut happens once: "b\n" is a whole line by now and has to
    // stay.
    progress.record("c");
    EXPECT_EQ(on_disk(), std::string(c.whole_lines) + "b\nc\n");
  }
}

// As a full disk does: the write stops part-way through the name.
TEST_F(ProgressFileTest, ARecordThatCannotBeWrittenWholeIsUndone) {
  write_file("a.edge.morvane\n");
  ProgressFile progress;
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  // The file holds 15 bytes, so the limit is 20 and only "b.edg" of the new name fits before
  // writing fails.
  small.rlim_cur = on_disk().size() + 5;
  // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared after the
  // limit is lifted.
  try {
    progress.record("b.edge.morvaneannotations");
  } catch (const RunFailure& failure) {
    message = failure.what();
  }
  // Restored before the checks, so that neither they nor later tests write under the small limit.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(message, "Cannot record b.edge.morvaneannotations in progress file migration_progress.txt: " +
                         std::string(std::strerror(EFBIG)));
  EXPECT_EQ(on_disk(), "a.edge.morvane\n");
  // The same object must remain usable after a failure, with the new name starting right after the
  // last whole line.
  progress.record("c");
  EXPECT_EQ(on_disk(), "a.edge.morvane\nc\n");
}

TEST_F(ProgressFileTest, RecordedReadsWithoutCreating) {
  EXPECT_TRUE(ProgressFile::recorded().empty());
  // Checked before write_file() creates the file, as it would prove nothing afterwards.
  EXPECT_FALSE(fs::exists(ProgressFile::k_name));
  write_file("a\nb");
  EXPECT_EQ(ProgressFile::recorded(), (std::set<std::string>{"a"}));
}

TEST_F(ProgressFileTest, ADirectoryInItsPlaceIsARunFailure) {
  fs::create_directory(ProgressFile::k_name);
  EXPECT_THROW(ProgressFile{}, RunFailure);
}

// Opening a FIFO to read or write waits for its other end: none of the
// files may be one, or the run would hang before its first change.
TEST_F(ProgressFileTest, AnythingButARegularFileIsRefusedBeforeItIsOpened) {
  for (const char* name : {ProgressFile::k_name, "migration_progress.txt.lock", ProgressFile::k_replacement_name}) {
    ASSERT_EQ(mkfifo(name, 0644), 0) << name;
    std::string expected = std::string(" ") + name + " is not a regular file (a FIFO)";
    // All three entry points run the same check first, so they must give the same message. The
    // constructor does so before creating the progress file, which is why a refused attempt leaves
    // no file behind for the next turn.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [] { ProgressFile{}; }, [] { ProgressFile::recorded(); }, [] { ProgressFile::check_regular_files(); }}) {
      try {
        attempt();
        ADD_FAILURE() << name << " accepted";
      } catch (const RunFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(expected), std::string::npos) << failure.what();
      }
    }
    // The check reports the first bad path it meets, so a FIFO left here could hide the one made
    // in the next turn.
    fs::remove(name);
  }
}

TEST_F(ProgressFileTest, AFifoInTheReplacementsPlaceFailsTheForgetting) {
  write_file("a\nb\n");
  ProgressFile progress;
  // Made only after the constructor has run, which would otherwise refuse it; this way forget()
  // has to notice it by itself.
  ASSERT_EQ(mkfifo(ProgressFile::k_replacement_name, 0644), 0);
  EXPECT_THROW(progress.forget({"a"}), RunFailure);
  // The failure comes before the rename, so the old file keeps both lines.
  EXPECT_EQ(on_disk(), "a\nb\n");
}

struct ForgetCase {
  const char* label;
  std::string before;
  std::set<std::string> forgotten;
  std::string after;  // once forgotten, then "z" recorded
};

// Adds the parameter through WithParamInterface because ProgressFileTest already derives from
// testing::Test; TestWithParam would bring in a second one.
class ProgressFileForget : public ProgressFileTest, public testing::WithParamInterface<ForgetCase> {};

// The file is replaced whole, keeps the other lines in their order, and the
// next record goes to the new file.
TEST_P(ProgressFileForget, TakesOutTheLinesThenRecordsInTheNewFile) {
  write_file(GetParam().before);
  ProgressFile progress;
  progress.forget(GetParam().forgotten);
  for (const auto& name : GetParam().forgotten) EXPECT_EQ(progress.completed_indices().count(name), 0u) << name;
  // Goes through the descriptor forget() reopened: written to the old one, "z" would land in the
  // replaced file and be missing from the name on disk.
  progress.record("z");
  EXPECT_EQ(on_disk(), GetParam().after);
  // The rename moves the replacement into place, so nothing may remain under its own name.
  EXPECT_FALSE(fs::exists(ProgressFile::k_replacement_name));
  std::istringstream expected(GetParam().after);
  EXPECT_EQ(ProgressFile::recorded(), read_progress_lines(expected));
}

// Forgetting "a" takes out both of its lines in "a\nb\na\n". In "a\nb" the unfinished "b" goes
// even when only "q" is forgotten, which leaves "a\n" before "z" is added.
INSTANTIATE_TEST_SUITE_P(Table, ProgressFileForget,
                         testing::Values(ForgetCase{"middle_line", "a\nb\nc\n", {"b"}, "a\nc\nz\n"},
                                         ForgetCase{"first_and_last", "a\nb\nc\n", {"a", "c"}, "b\nz\n"},
                                         ForgetCase{"every_line", "a\nb\n", {"a", "b"}, "z\n"},
                                         ForgetCase{"not_recorded", "a\n", {"q"}, "a\nz\n"},
                                         ForgetCase{"twice_recorded", "a\nb\na\n", {"a"}, "b\nz\n"},
                                         ForgetCase{"carriage_return_line_feed", "a\r\nb\r\n", {"a"}, "b\r\nz\n"},
                                         ForgetCase{"last_line_without_break", "a\nb", {"a"}, "z\n"},
                                         ForgetCase{"last_line_without_break_kept_out", "a\nb", {"q"}, "a\nz\n"}),
                         [](const testing::TestParamInfo<ForgetCase>& info) { return std::string(info.param.label); });

}  // namespace
