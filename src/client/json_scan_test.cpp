#include "client/json_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ValidityCase {
  const char* label;
  std::string text;
  bool valid;
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class JsonValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(JsonValidity, AcceptsExactlyOneWellFormedValue) {
  const ValidityCase& c = GetParam();
  if (c.valid) {
    EXPECT_NO_THROW(validate_json(c.text)) << c.text;
  } else {
    EXPECT_THROW(validate_json(c.text), JsonSyntaxError) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonValidity,
    testing::Values(
        ValidityCase{"object", R"( {"a": [1, -2.5e+3, true, false, null, "x"], "b": {}} )", true},
        ValidityCase{"empty_array", "[]", true}, ValidityCase{"non_finite_tokens", "[NaN, Infinity, -Infinity]", true},
        ValidityCase{"huge_numbers", "[1e999, -1e999, 12345678901234567890123]", true},
        ValidityCase{"negative_zero", "-0", true}, ValidityCase{"escapes", R"("\"\\\/\b\f\n\r\t\u00e9")", true},
        ValidityCase{"nesting_at_limit", nested(512), true}, ValidityCase{"empty_text", "", false},
        ValidityCase{"white_space_only", "  \n", false}, ValidityCase{"truncated_object", R"({"a":)", false},
        ValidityCase{"truncated_array", "[1,2", false}, ValidityCase{"truncated_string", R"(["abc)", false},
        ValidityCase{"truncated_literal", "tru", false}, ValidityCase{"trailing_garbage", "{} x", false},
        ValidityCase{"two_values", "1 2", false}, ValidityCase{"trailing_comma_object", R"({"a":1,})", false},
        ValidityCase{"trailing_comma_array", "[1,]", false}, ValidityCase{"leading_comma_array", "[,1]", false},
        ValidityCase{"missing_comma", R"({"a":1 "b":2})", false}, ValidityCase{"missing_colon", R"({"a" 1})", false},
        ValidityCase{"unquoted_key", "{a:1}", false}, ValidityCase{"bad_escape", R"("\x")", false},
        ValidityCase{"short_unicode_escape", R"("\u12")", false},
        ValidityCase{"non_hex_unicode_escape", R"("\u12G4")", false},
        ValidityCase{"control_char_in_string", "\"a\nb\"", false}, ValidityCase{"tab_in_string", "\"a\tb\"", false},
        ValidityCase{"leading_zero", "01", false}, ValidityCase{"negative_leading_zero", "[-012]", false},
        ValidityCase{"lone_minus", "-", false}, ValidityCase{"minus_in_array", "[-]", false},
        ValidityCase{"fraction_without_digits", "1.", false}, ValidityCase{"fraction_without_integer", ".5", false},
        ValidityCase{"exponent_without_digits", "1e+", false}, ValidityCase{"plus_sign", "+1", false},
        ValidityCase{"partial_infinity", "-Inf", false}, ValidityCase{"lower_case_nan", "nan", false},
        ValidityCase{"single_quotes", "'a'", false}, ValidityCase{"nesting_beyond_limit", nested(513), false},
        ValidityCase{"unclosed_deep_nesting", std::string(100000, '['), false},
        ValidityCase{"block_comments_everywhere",
                     R"(/*a*/{/*b*/"k"/*c*/:/*d*/1/*e*/,/*f*/"l":[/*g*/2/*h*/,/*i*/3/*j*/]/*k*/}/*l*/)", true},
        ValidityCase{"line_comments_everywhere", "// a\n{ // b\n\"k\": // c\n[1, // d\n2] // e\r\n} // f", true},
        ValidityCase{"comment_holding_quotes_and_brackets", R"({"a": /* "}] */ 1})", true},
        ValidityCase{"comment_only_object", "{ /* empty */ }", true},
        ValidityCase{"unterminated_block_comment", R"({"a":1 /* glitch })", false},
        ValidityCase{"unterminated_comment_at_end", "{} /* x", false},
        ValidityCase{"lone_slash", R"({"a":1 / 2})", false}, ValidityCase{"slash_before_key", R"({/"a":1})", false},
        ValidityCase{"comment_inside_number", "[1/**/2]", false},
        ValidityCase{"line_comment_swallows_close", R"({"a":1 // })", false},
        ValidityCase{"deep_objects",
                     [] {
                       std::string text;
                       for (int i = 0; i < 5000; ++i) text += "{\"a\":";
                       return text + "1" + std::string(5000, '}');
                     }(),
                     false}),
    [](const testing::TestParamInfo<ValidityCase>& info) { return std::string(info.param.label); });

struct StringCase {
  const char* label;
  std::string json;
  std::string decoded;
};

class ReadString : public testing::TestWithParam<StringCase> {};

TEST_P(ReadString, DecodesEscapes) {
  JsonScanner scanner(GetParam().json);
  EXPECT_EQ(scanner.read_string(), GetParam().decoded);
  scanner.expect_end();
}

INSTANTIATE_TEST_SUITE_P(Table, ReadString,
                         testing::Values(StringCase{"plain", R"("abc")", "abc"}, StringCase{"empty", R"("")", ""},
                                         StringCase{"simple_escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                                         StringCase{"two_byte_utf8", R"("\u00e9")", "\xC3\xA9"},
                                         StringCase{"three_byte_utf8", R"("\u20AC")", "\xE2\x82\xAC"},
                                         StringCase{"ascii_escape", R"("\u0041b")", "Ab"},
                                         StringCase{"nul_escape", R"("a\u0000b")", std::string("a\0b", 3)},
                                         StringCase{"surrogate_pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
                                         StringCase{"surrogate_pair_in_text", R"("x\ud83d\ude00y")",
                                                    "x\xF0\x9F\x98\x80y"},
                                         StringCase{"raw_utf8_kept", "\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"}),
                         [](const testing::TestParamInfo<StringCase>& info) { return std::string(info.param.label); });

TEST(JsonComments, StayInTheTextOfTheValueAroundThem) {
  JsonScanner scanner(R"([ /* before */ {"numValue": 1 /* glitch */} // after
  ])");
  scanner.begin_array();
  ASSERT_TRUE(scanner.next_element());
  EXPECT_EQ(scanner.skip_value_text(), R"({"numValue": 1 /* glitch */})");
  EXPECT_FALSE(scanner.next_element());
  scanner.expect_end();
}

TEST(JsonComments, UnterminatedOneIsReportedWhereItStarts) {
  try {
    validate_json(R"({"a":1 /* glitch})");
    FAIL() << "accepted";
  } catch (const JsonSyntaxError& error) {
    EXPECT_STREQ(error.what(), "unterminated comment at offset 7");
  }
}

TEST(JsonComments, SkipBlankPassesWhiteSpaceAndComments) {
  EXPECT_EQ(skip_blank(R"(, /* "x" */ // y
 "k")",
                       1),
            18u);
  EXPECT_EQ(skip_blank("ab", 1), 1u);
  EXPECT_EQ(skip_blank("a /* open", 1), 2u);
  EXPECT_EQ(skip_blank("a // to the end", 1), 15u);
}

TEST(ReadString, RefusesANonString) {
  JsonScanner scanner("12");
  EXPECT_THROW(scanner.read_string(), JsonSyntaxError);
}

struct FiniteCase {
  const char* label;
  std::string json;
  std::string expected;
};

class WithFiniteTokens : public testing::TestWithParam<FiniteCase> {};

TEST_P(WithFiniteTokens, RewritesTokensOutsideStringsOnly) {
  std::string rewritten = with_finite_tokens(GetParam().json);
  EXPECT_EQ(rewritten, GetParam().expected);
  JsonScanner scanner(rewritten);
  scanner.skip_value();
  scanner.expect_end();
  EXPECT_FALSE(scanner.saw_non_finite());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithFiniteTokens,
    testing::Values(
        FiniteCase{"all_three", R"({"a":NaN,"b":Infinity,"c":-Infinity})", R"({"a":null,"b":1e999,"c":-1e999})"},
        FiniteCase{"in_array", "[NaN, -Infinity, 1]", "[null, -1e999, 1]"},
        FiniteCase{"words_in_strings", R"({"s":"NaN Infinity -Infinity","NaN":NaN})",
                   R"({"s":"NaN Infinity -Infinity","NaN":null})"},
        FiniteCase{"escaped_quote_in_string", R"({"s":"x\"NaN","v":Infinity})", R"({"s":"x\"NaN","v":1e999})"},
        FiniteCase{"escaped_backslash_ends_string", R"(["a\\",NaN])", R"(["a\\",null])"},
        FiniteCase{"nothing_to_rewrite", R"({"a":1.5,"b":"Infinity"})", R"({"a":1.5,"b":"Infinity"})"},
        FiniteCase{"comments_kept_as_written", "{\"a\":NaN /* \"NaN */, // Infinity \"\n\"b\":-Infinity}",
                   "{\"a\":null /* \"NaN */, // Infinity \"\n\"b\":-1e999}"}),
    [](const testing::TestParamInfo<FiniteCase>& info) { return std::string(info.param.label); });

struct OneLineCase {
  const char* label;
  std::string json;
  std::string expected;
};

class OnOneLine : public testing::TestWithParam<OneLineCase> {};

TEST_P(OnOneLine, KeepsEveryTokenAndCommentOnOneLine) {
  std::string out = "kept|";
  append_on_one_line(out, GetParam().json);
  EXPECT_EQ(out, "kept|" + GetParam().expected);
  EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
  validate_json(out.substr(5));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnOneLine,
    testing::Values(
        OneLineCase{"line_breaks_between_tokens", "{\n  \"a\": 1,\r\n  \"b\": [2,\n3]\n}",
                    "{  \"a\": 1,  \"b\": [2,3]}"},
        OneLineCase{"block_comment_over_lines", "{\"a\": 1 /* one\ntwo */\n}", "{\"a\": 1 /* one two */}"},
        OneLineCase{"line_break_between_star_and_slash", "{\"a\": 1 /* x *\r\n/ \"y\" */}",
                    "{\"a\": 1 /* x *  / \"y\" */}"},
        OneLineCase{"line_comment_becomes_block", "{\"a\": 1, // a note\n\"b\": 2}", "{\"a\": 1, /* a note*/\"b\": 2}"},
        OneLineCase{"line_comment_ended_by_crlf", "{\"a\": 1 // x\r\n}", "{\"a\": 1 /* x*/}"},
        OneLineCase{"line_comment_closing_a_block", "{\"a\": // see */ here\n1}", "{\"a\": /* see * / here*/1}"},
        OneLineCase{"quotes_and_slashes_in_strings_and_comments",
                    "{\"u\": \"http://x/*y\", /* \"// */ \"v\": // \"\n\"//\"}",
                    "{\"u\": \"http://x/*y\", /* \"// */ \"v\": /* \"*/\"//\"}"}),
    [](const testing::TestParamInfo<OneLineCase>& info) { return std::string(info.param.label); });

}  // namespace
