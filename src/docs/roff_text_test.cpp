/*
 * Pins the exact roff produced from inline Markdown, single output lines and quoted macro
 * arguments. Inline cases run from a table, the other two have tests of their own.
 */
#include "docs/roff_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RoffCase {
  const char* markdown;
  const char* roff;
};

class RoffInline : public testing::TestWithParam<RoffCase> {};

TEST_P(RoffInline, ShowsTheTextAsWritten) { EXPECT_EQ(roff_inline(GetParam().markdown), GetParam().roff); }

// "a * b * c" stays as it is because a mark followed by a space opens nothing. In "[a] and [b](c)"
// the first bracket has no address, so only the second becomes a link.
INSTANTIATE_TEST_SUITE_P(
    Table, RoffInline,
    testing::Values(RoffCase{"plain words", "plain words"}, RoffCase{"--skip_tags and -t", "\\-\\-skip_tags and \\-t"},
                    RoffCase{"a `--jobs N` b", "a \\fB\\-\\-jobs N\\fR b"},
                    RoffCase{"`*demo*` stays literal", "\\fB*demo*\\fR stays literal"},
                    RoffCase{"**Archive:** here", "\\fBArchive:\\fR here"},
                    RoffCase{"see *Resuming*", "see \\fIResuming\\fR"}, RoffCase{"a * b * c", "a * b * c"},
                    RoffCase{"an `unclosed span", "an \\(gaunclosed span"}, RoffCase{"it's C:\\x", "it\\(aqs C:\\ex"},
                    RoffCase{"[bench/README.md](bench/README.md)", "bench/README.md"},
                    RoffCase{"[docs](https://h/x)", "docs <https://h/x>"}, RoffCase{"[a] and [b](c)", "[a] and b"},
                    RoffCase{"a \xE2\x80\x94 b\xE2\x80\xA6", "a \\[u2014] b\\[u2026]"},
                    RoffCase{"tab\there", "tab here"}));

TEST(RoffLine, GuardsWhatRoffWouldTakeForARequest) {
  EXPECT_EQ(roff_line(".hidden"), "\\&.hidden");
  EXPECT_EQ(roff_line("'quoted"), "\\&'quoted");
  EXPECT_EQ(roff_line("plain."), "plain.");
  EXPECT_EQ(roff_line(""), "");
}

// A double quote inside must become \(dq, or it would end the argument early.
TEST(RoffArgument, QuotesOneArgument) {
  EXPECT_EQ(roff_argument("list, ls"), "\"list, ls\"");
  EXPECT_EQ(roff_argument("say \"hi\""), "\"say \\(dqhi\\(dq\"");
}

}  // namespace
