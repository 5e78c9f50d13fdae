/*
 * Covers the signature file at two levels: the parser on text in memory, and the reading and
 * appending on a real file. The file tests compare the raw bytes as well as the parsed map,
 * because a replaced record stays in the file and only the reader drops it.
 */
#include "migrate/records/signature_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "run_failure.h"
#include "scoped_work_directory.h"

namespace {

namespace fs = std::filesystem;
using Signatures = std::map<std::string, std::string>;

struct SignatureLinesCase {
  const char* label;
  std::string text;
  Signatures signatures;
};

class ReadSignatureLines : public testing::TestWithParam<SignatureLinesCase> {};

TEST_P(ReadSignatureLines, OneRecordPerWholeLine) {
  std::istringstream in(GetParam().text);
  EXPECT_EQ(read_signature_lines(in), GetParam().signatures);
}

// The joined records form one line with three tab-separated fields. It is dropped whole, since
// neither name can be trusted to own a signature.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadSignatureLines,
    testing::Values(SignatureLinesCase{"empty", "", {}},
                    SignatureLinesCase{"two_records", "a\tu1/s1\nb\tu2/s2\n", {{"a", "u1/s1"}, {"b", "u2/s2"}}},
                    SignatureLinesCase{"later_record_wins", "a\told\nb\tx\na\tnew\n", {{"a", "new"}, {"b", "x"}}},
                    SignatureLinesCase{"last_line_cut_short", "a\tu1/s1\nb\tu2/s", {{"a", "u1/s1"}}},
                    SignatureLinesCase{"name_alone", "a\nb\tx\n", {{"b", "x"}}},
                    SignatureLinesCase{"empty_signature", "a\t\n", {}}, SignatureLinesCase{"empty_name", "\tx\n", {}},
                    SignatureLinesCase{"joined_records",
                                       "a\tx"
                                       "b\ty\n",
                                       {}}),
    [](const testing::TestParamInfo<SignatureLinesCase>& info) { return std::string(info.param.label); });

class SignatureFileTest : public testing::Test {
 protected:
  static std::string on_disk() { return ScopedWorkDirectory::text_of(SignatureFile::k_name); }

  // k_name is a relative path, so the file tests depend on the working directory; googletest
  // builds a new fixture, and with it this member, for each test.
  ScopedWorkDirectory m_work{"signature_file_test"};
};

TEST_F(SignatureFileTest, RecordsAppendAndAreReadBackWithoutCreatingTheFile) {
  EXPECT_TRUE(SignatureFile::recorded().empty());
  EXPECT_FALSE(fs::exists(SignatureFile::k_name));
  SignatureFile::record("a", "u/1");
  SignatureFile::record("b", "u/2");
  SignatureFile::record("a", "u/3");
  EXPECT_EQ(on_disk(), "a\tu/1\nb\tu/2\na\tu/3\n");
  EXPECT_EQ(SignatureFile::recorded(), (Signatures{{"a", "u/3"}, {"b", "u/2"}}));
}

TEST_F(SignatureFileTest, ARecordReplacesALineCutShort) {
  // The last line already has a name and part of a signature; only the missing line feed shows
  // that it was cut short.
  std::ofstream(SignatureFile::k_name, std::ios::binary) << "a\tu/1\nb\tu/";
  SignatureFile::record("c", "u/3");
  EXPECT_EQ(on_disk(), "a\tu/1\nc\tu/3\n");
}

TEST_F(SignatureFileTest, AnythingButARegularFileIsRefused) {
  // Opening a FIFO for reading can block until a writer comes, so the refusal has to happen before
  // any open.
  ASSERT_EQ(mkfifo(SignatureFile::k_name, 0644), 0);
  EXPECT_THROW(SignatureFile::recorded(), RunFailure);
  EXPECT_THROW(SignatureFile::record("a", "u/1"), RunFailure);
}

}  // namespace
