/*
 * Checks how Markdown blocks turn into man(7) requests and how sections and the preamble are cut
 * out of a document. Block and section cases stand in two tables, run by parameterized tests that
 * compare the whole output, so one changed space or line break fails a case. The section and
 * preamble tests read the same small readme.
 */
#include "docs/markdown_roff.h"

#include <gtest/gtest.h>

#include <string>

#include "run_failure.h"

namespace {

struct BlockCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* label;
  const char* markdown;
  const char* roff;
};

class MarkdownToRoff : public testing::TestWithParam<BlockCase> {};

TEST_P(MarkdownToRoff, WritesEachBlockAsItsRequest) {
  EXPECT_EQ(markdown_to_roff(GetParam().markdown), GetParam().roff);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkdownToRoff,
    testing::Values(
        BlockCase{"paragraphs_join_their_lines", "one `two\nthree` four\n\nfive\n",
                  ".PP\none \\fBtwo three\\fR four\n.PP\nfive\n"},
        BlockCase{"bullets_take_their_continuation_lines", "- a\n  b\n- c\n\nd\n",
                  ".IP \\(bu 2\na b\n.IP \\(bu 2\nc\n.PP\nd\n"},
        BlockCase{"numbered_items_keep_their_numbers", "1. **One**: x\n2. y\n",
                  ".IP 1. 4\n\\fBOne\\fR: x\n.IP 2. 4\ny\n"},
        BlockCase{"code_is_unfilled_and_literal", "```\n$ tool -v 2 '*x*'\n.dot\n```\n",
                  ".PP\n.RS 2\n.nf\n$ tool \\-v 2 \\(aq*x*\\(aq\n\\&.dot\n.fi\n.RE\n"},
        BlockCase{"headings_are_subsections", "### The questions\ntext\n", ".SS \"The questions\"\n.PP\ntext\n"},
        BlockCase{"comments_are_left_out", "<!-- example:x -->\n```\nout\n```\n<!-- /example -->\n",
                  ".PP\n.RS 2\n.nf\nout\n.fi\n.RE\n"},
        BlockCase{"two_column_table_rows_are_tagged",
                  "| Status | Meaning |\n|---|---|\n| 0 | done |\n| 2 | `usage` |\n",
                  ".TP\n0\ndone\n.TP\n2\n\\fBusage\\fR\n"},
        BlockCase{"wider_tables_name_their_columns", "| Q | By | No |\n|---|---|---|\n| q1 | `a` | stops |\n",
                  ".TP\nq1\nBy: \\fBa\\fR; No: stops\n"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.label); });

// The fenced "# not a heading" would end a section early if fences were ignored, and "### Sub"
// would end "Next" if levels were.
const char* const k_readme =
    "# tool\n\nIntro line.\n\n## Install\n\ntext\n\n### Where files are\n\nfiles\n```\n# not a heading\n```\n"
    "\n## Next\n\nnext\n### Sub\nsub\n## Last\nlast\n";

struct SectionCase {
  const char* title;
  const char* body;
};

class MarkdownSection : public testing::TestWithParam<SectionCase> {};

TEST_P(MarkdownSection, EndsAtTheNextHeadingOfItsLevel) {
  EXPECT_EQ(markdown_section(Markdown{k_readme}, GetParam().title), GetParam().body);
}

// "Install" runs through its "###" subsection and stops at "## Next"; "Last" ends with the
// document.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkdownSection,
    testing::Values(SectionCase{"Install", "\ntext\n\n### Where files are\n\nfiles\n```\n# not a heading\n```\n\n"},
                    SectionCase{"Where files are", "\nfiles\n```\n# not a heading\n```\n\n"},
                    SectionCase{"Next", "\nnext\n### Sub\nsub\n"}, SectionCase{"Last", "last\n"}));

TEST(MarkdownSection, RefusesATitleTheReadmeDoesNotHave) {
  EXPECT_THROW(markdown_section(Markdown{k_readme}, "Missing"), RunFailure);
  // "Insta" begins the heading "Install": a title must match as a whole.
  EXPECT_THROW(markdown_section(Markdown{k_readme}, "Insta"), RunFailure);
}

// The blank line after the title line stays, hence the leading line break.
TEST(MarkdownPreamble, IsTheTextBeforeTheFirstSection) { EXPECT_EQ(markdown_preamble(k_readme), "\nIntro line.\n\n"); }

}  // namespace
