/*
 * Runs transform_2_to_3 over tables of literal bodies that vary the value, the place and the
 * number of "numValue" members, then checks what remains. Results with a removal are read back
 * through members_of and compared as members, so white space and comments between them do not
 * matter; a body that must stay unchanged is compared as text. The last tests cover the failure
 * for a missing field and the pass-through of no_transform.
 */
#include "migrate/copy/sample_transform.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/json_scan.h"
#include "run_failure.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The top-level members of an object as (key, value text), in order; also
// checks that the text is exactly one JSON value.
Members members_of(const std::string& json) {
  // The walk below goes member by member; this call is what checks the text as a whole.
  validate_json(json);
  JsonScanner scanner(json);
  Members members;
  std::string key;
  scanner.begin_object();
  while (scanner.next_member(key)) {
    // Without this the white space after the colon would become part of the value's text, and "a"
    // : 1 would not compare equal to "1".
    scanner.skip_whitespace();
    size_t start = scanner.position();
    scanner.skip_value();
    members.emplace_back(key, std::string(json.substr(start, scanner.position() - start)));
  }
  return members;
}

// The label becomes the end of the test's name, where GoogleTest takes only letters, digits and
// underscores, and no label twice in a table.
struct ValueCase {
  const char* label;
  const char* value;  // as written in the sample
  bool kept;
};

class NumValueRule : public testing::TestWithParam<ValueCase> {};

// "numValue" stands between two members that stay, so its removal must take exactly one comma. For
// null the range runs from the end of "t1" to the end of null, and the comma before "time"
// remains.
TEST_P(NumValueRule, KeepsOnlyUsableNumbers) {
  const ValueCase& c = GetParam();
  const std::string original = std::string(R"({"tag":"t1","numValue":)") + c.value + R"(,"time":1500000000000})";
  DocumentBody body{original, false, {}};
  DocumentBody& result = transform_2_to_3(body);
  // Compares addresses: the transform must return the body it was given, not a copy.
  EXPECT_EQ(&result, &body);
  if (c.kept) {
    // Compared as text, so a kept value keeps its spelling too: 1e999 is not rewritten, and the
    // comment after 1 stays.
    EXPECT_EQ(body.json, original);
  } else {
    EXPECT_EQ(members_of(body.json), (Members{{"tag", R"("t1")"}, {"time", "1500000000000"}})) << body.json;
  }
}

// The kind of the JSON token decides, not what its text might convert to: "12.5" in quotes goes,
// while 1e999, beyond a double's range, and an integer of 23 digits stay. The object case holds a
// "numValue" of its own, which goes with the value around it.
INSTANTIATE_TEST_SUITE_P(
    Table, NumValueRule,
    testing::Values(ValueCase{"null", "null", false}, ValueCase{"string", R"("abc")", false},
                    ValueCase{"string_spelling_a_number", R"("12.5")", false},
                    ValueCase{"string_nan", R"("NaN")", false}, ValueCase{"empty_string", R"("")", false},
                    ValueCase{"array", "[1, 2]", false}, ValueCase{"object", R"({"numValue": 1})", false},
                    ValueCase{"nan_token", "NaN", false}, ValueCase{"infinity", "Infinity", true},
                    ValueCase{"negative_infinity", "-Infinity", true}, ValueCase{"overflowing", "1e999", true},
                    ValueCase{"negative_overflowing", "-1e999", true}, ValueCase{"integer", "42", true},
                    ValueCase{"float", "42.25", true}, ValueCase{"zero", "0", true},
                    ValueCase{"negative", "-7.5", true}, ValueCase{"true", "true", true},
                    ValueCase{"false", "false", true}, ValueCase{"huge_integer", "12345678901234567890123", true},
                    ValueCase{"number_and_comment", "1 /* glitch */", true},
                    ValueCase{"comment_and_null", "/* gone */ null", false}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

// Shared by the placement and the repetition tables; the remaining members are listed in the order
// they must keep.
struct PlacementCase {
  const char* label;
  const char* json;
  Members remaining;
};

class NumValuePlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(NumValuePlacement, RemovalLeavesTheOtherMembersInOrder) {
  DocumentBody body{GetParam().json, false, {}};
  transform_2_to_3(body);
  EXPECT_EQ(members_of(body.json), GetParam().remaining) << body.json;
}

// The place decides which comma goes. In "first" no kept member precedes, so the removal runs up
// to the key "a" and takes the comma after the value; in "last" it starts at the end of "x" and
// takes the comma before. With no other member just the key and value go, which leaves an empty
// object. The later cases put the key's name, commas and braces inside strings, nested objects and
// comments, where they must not count.
INSTANTIATE_TEST_SUITE_P(
    Table, NumValuePlacement,
    testing::Values(
        PlacementCase{"first", R"({"numValue":null,"a":1,"b":"x"})", {{"a", "1"}, {"b", R"("x")"}}},
        PlacementCase{"middle", R"({"a":1,"numValue":null,"b":"x"})", {{"a", "1"}, {"b", R"("x")"}}},
        PlacementCase{"last", R"({"a":1,"b":"x","numValue":null})", {{"a", "1"}, {"b", R"("x")"}}},
        PlacementCase{"only", R"({"numValue":null})", {}}, PlacementCase{"only_spaced", " { \"numValue\" : NaN } ", {}},
        PlacementCase{"first_spaced",
                      "{ \"numValue\" : \"v\" ,\n \"a\" : [1, 2] , \"b\" : {\"c\": null} }",
                      {{"a", "[1, 2]"}, {"b", R"({"c": null})"}}},
        PlacementCase{
            "middle_spaced", "{\n  \"a\" : 1 ,\n  \"numValue\" : null ,\n  \"b\" : 2\n}", {{"a", "1"}, {"b", "2"}}},
        PlacementCase{"last_spaced", "{ \"a\" : 1 , \"b\" : 2 , \"numValue\" : [ ] }", {{"a", "1"}, {"b", "2"}}},
        PlacementCase{"string_holding_the_key",
                      R"({"a":"\"numValue\":1,","numValue":null,"b":2})",
                      {{"a", R"("\"numValue\":1,")"}, {"b", "2"}}},
        PlacementCase{
            "nested_key_is_not_the_field", R"({"a":{"numValue":1},"numValue":"x"})", {{"a", R"({"numValue":1})"}}},
        PlacementCase{"first_among_comments", R"({/* c */ "numValue":null /* "x" */, /* "y" */ "a":1})", {{"a", "1"}}},
        PlacementCase{"middle_among_comments",
                      "{\"a\":1, /* \"numValue\":2, */ \"numValue\":null, // \"x\"\n \"b\":2}",
                      {{"a", "1"}, {"b", "2"}}},
        PlacementCase{
            "last_among_comments", R"({"a":1 /* , */, "numValue" /* : */ : /* 1 */ "x" /* } */})", {{"a", "1"}}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.label); });

class RepeatedNumValue : public testing::TestWithParam<PlacementCase> {};

TEST_P(RepeatedNumValue, OnlyTheLastCountsAndNoneOtherRemains) {
  DocumentBody body{GetParam().json, false, {}};
  // Taken before the call: the kept text is moved within this buffer and the string only shrinks,
  // so the pointer must still match afterwards.
  const char* buffer = body.json.data();
  transform_2_to_3(body);
  EXPECT_EQ(members_of(body.json), GetParam().remaining) << body.json;
  EXPECT_EQ(body.json.data(), buffer) << "the body was not changed in place";
}

// Neighbouring removals must join without a gap. In "both_unusable_first" the first range is 1 to
// 17, where the second key starts, and the second is 17 to 32, where "a" starts; the opening brace
// and the text from 32 on remain. In "both_usable" the first range takes the comma after 1 and the
// value 5, and the comma before the second key stays.
INSTANTIATE_TEST_SUITE_P(
    Table, RepeatedNumValue,
    testing::Values(
        PlacementCase{"last_unusable", R"({"tag":"a","numValue":5,"numValue":null})", {{"tag", R"("a")"}}},
        PlacementCase{"last_usable", R"({"numValue":null,"a":1,"numValue":5})", {{"a", "1"}, {"numValue", "5"}}},
        PlacementCase{"both_usable", R"({"a":1,"numValue":5,"numValue":6.5})", {{"a", "1"}, {"numValue", "6.5"}}},
        PlacementCase{"both_unusable_first", R"({"numValue":null,"numValue":"x","a":1})", {{"a", "1"}}},
        PlacementCase{"middle",
                      R"({"a":1,"numValue":"x","b":2,"numValue":7,"c":3})",
                      {{"a", "1"}, {"b", "2"}, {"numValue", "7"}, {"c", "3"}}},
        PlacementCase{
            "three_last_usable", R"({"numValue":1,"numValue":NaN,"numValue":-1e999})", {{"numValue", "-1e999"}}},
        PlacementCase{
            "three_last_unusable", R"({"numValue":1,"a":"t","numValue":2,"numValue":[1]})", {{"a", R"("t")"}}},
        PlacementCase{"three_unusable_alone", R"({"numValue":null,"numValue":null,"numValue":{}})", {}},
        PlacementCase{"three_spread",
                      R"({"numValue":true,"a":1,"numValue":false,"b":{"numValue":1},"numValue":0})",
                      {{"a", "1"}, {"b", R"({"numValue":1})"}, {"numValue", "0"}}},
        PlacementCase{
            "spaced", "{ \"numValue\" : 1 ,\n \"tag\" : \"a b\" , \"numValue\" : null }", {{"tag", R"("a b")"}}},
        PlacementCase{
            "spaced_last_usable", "{\n \"numValue\" : null ,\n \"numValue\" : true\n}", {{"numValue", "true"}}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.label); });

// The "numValue" inside "inner" does not count, since only top-level members are looked at.
TEST(TransformTwoToThree, SampleWithoutNumValueIsARunFailureAndStaysUnchanged) {
  const std::string original = R"({"tag":"t1","value":3,"inner":{"numValue":1}})";
  DocumentBody body{original, false, {}};
  // Caught by hand rather than with EXPECT_THROW, so that the message can be checked for the
  // field's name.
  try {
    transform_2_to_3(body);
    FAIL() << "no failure for a sample without numValue";
  } catch (const RunFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("numValue"), std::string::npos) << failure.what();
  }
  // Nothing is moved before a "numValue" has been found, so the failure leaves the text as it was.
  EXPECT_EQ(body.json, original);
}

TEST(NoTransform, LeavesBodiesAndNamesUntouched) {
  // Both bodies hold a value that transform_2_to_3 would remove, so a mix-up of the two transforms
  // would show here.
  for (const char* json : {R"({"numValue":null,"a":1})", R"({"numValue":NaN})"}) {
    // The flag starts as true so that a reset by the transform would be noticed.
    DocumentBody body{json, true, {}};
    DocumentBody& result = no_transform(body);
    EXPECT_EQ(&result, &body);
    EXPECT_EQ(body.json, json);
    EXPECT_TRUE(body.non_finite);
  }
  // A named string, because the overload for names returns a reference to its argument; one to a
  // temporary would dangle by the checks below.
  const std::string name = "2016-01.edge.morvane";
  const std::string& same = no_transform(name);
  EXPECT_EQ(&same, &name);
  EXPECT_EQ(same, "2016-01.edge.morvane");
}

}  // namespace
