/*
 * Pins the text that append_written_text adds for a body, byte for byte: spacing and number
 * spelling survive, while non-finite tokens and line breaks are rewritten. Each row gives the flag
 * by hand, as the function trusts it and does not look for tokens itself.
 */
#include "client/document_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WrittenCase {
  const char* name;
  std::string json;
  bool non_finite;
  std::string written;
};

class WrittenText : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenText, IsTheTextABulkLineCarries) {
  const WrittenCase& row = GetParam();
  // Text already in the buffer shows that the function appends and does not overwrite, which a
  // request built from many bodies depends on.
  std::string out = "kept|";
  append_written_text(out, DocumentBody{row.json, row.non_finite, ""});
  EXPECT_EQ(out, "kept|" + row.written);
}

// NaN becomes null, and Infinity becomes 1e999, a valid number beyond the range of a double. A //
// comment must become a block comment once its line break goes, or it would swallow the rest of
// the line. The last row has NaN and a lone quote inside a comment: the token stays, and the quote
// opens no string.
INSTANTIATE_TEST_SUITE_P(
    DocumentBody, WrittenText,
    ::testing::Values(
        WrittenCase{"unchanged", R"({"a": 1.50, "b":"x"})", false, R"({"a": 1.50, "b":"x"})"},
        WrittenCase{"non_finite_tokens", R"({"a":NaN,"b":Infinity,"c":-Infinity})", true,
                    R"({"a":null,"b":1e999,"c":-1e999})"},
        WrittenCase{"tokens_inside_strings_kept", R"({"NaN":"Infinity \"NaN\"","v":NaN})", true,
                    R"({"NaN":"Infinity \"NaN\"","v":null})"},
        WrittenCase{"unflagged_text_not_rewritten", R"({"s":"NaN"})", false, R"({"s":"NaN"})"},
        WrittenCase{"line_breaks_removed", "{\n  \"a\": 1,\r\n  \"b\": 2\n}", false, "{  \"a\": 1,  \"b\": 2}"},
        WrittenCase{"line_breaks_and_tokens", "{\"a\":\nNaN}", true, "{\"a\":null}"},
        WrittenCase{"block_comment_kept", R"({"numValue": 1 /* glitch */})", false, R"({"numValue": 1 /* glitch */})"},
        WrittenCase{"line_comment_made_a_block", "{\"numValue\": 1, // glitch\n\"a\": 2\n}", false,
                    "{\"numValue\": 1, /* glitch*/\"a\": 2}"},
        WrittenCase{"comment_with_tokens_and_line_breaks", "{\"a\": NaN, // NaN \"\n\"b\": 1}", true,
                    "{\"a\": null, /* NaN \"*/\"b\": 1}"}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

}  // namespace
