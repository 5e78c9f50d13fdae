/*
 * Checks the record through one sample that holds all four value types, two names without a value
 * and an empty text. Each test builds its own, so a change made in one does not reach another. The
 * cases keep apart states that are easily confused: a name not held, a name held without a value,
 * and a value that is empty, zero or false.
 */
#include "parsed_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run_failure.h"

namespace {

ParsedArguments sample_record() {
  ParsedArguments args;
  args.set("host", std::string("http://127.0.0.1:9200"));
  args.set("version", 3LL);
  args.set("request_timeout", 1.5);
  args.set("retry_on_timeout", false);
  args.set("max_retries", std::nullopt);
  args.set("basic_username", std::nullopt);
  // An empty text is a value: text() returns it, where a name set to std::nullopt would throw.
  args.set("filter", std::string());
  return args;
}

TEST(ParsedArguments, HoldsTellsANameWithoutValueFromAnUnknownName) {
  ParsedArguments args = sample_record();
  EXPECT_TRUE(args.holds("max_retries"));
  EXPECT_EQ(args.find("max_retries"), std::nullopt);
  // Names are compared whole, so a prefix makes another name.
  EXPECT_FALSE(args.holds("source_max_retries"));
  EXPECT_EQ(args.find("source_max_retries"), std::nullopt);
  EXPECT_TRUE(args.holds("retry_on_timeout"));
  EXPECT_EQ(args.find("retry_on_timeout"), std::optional<ArgumentValue>(false));
  EXPECT_EQ(args.find("filter"), std::optional<ArgumentValue>(std::string()));
  EXPECT_EQ(args.names(), (std::vector<std::string>{"host", "version", "request_timeout", "retry_on_timeout",
                                                    "max_retries", "basic_username", "filter"}));
}

TEST(ParsedArguments, SettingANameAgainReplacesItsValueInPlace) {
  ParsedArguments args = sample_record();
  args.set("version", 2LL);
  // Fills a name held without a value; the zero must then read as a value, not as absent.
  args.set("max_retries", 0LL);
  EXPECT_EQ(args.whole("version"), 2);
  EXPECT_EQ(args.optional_whole("max_retries"), std::optional<long long>(0));
  EXPECT_EQ(args.names().size(), 7u);
  // Still second: setting a held name again adds nothing to the order.
  EXPECT_EQ(args.names()[1], "version");
}

TEST(ParsedArguments, TypedReads) {
  ParsedArguments args = sample_record();
  EXPECT_EQ(args.text("host"), "http://127.0.0.1:9200");
  EXPECT_EQ(args.text("filter"), "");
  EXPECT_EQ(args.whole("version"), 3);
  EXPECT_FALSE(args.flag("retry_on_timeout"));
  EXPECT_EQ(args.optional_text("host"), std::optional<std::string>("http://127.0.0.1:9200"));
  EXPECT_EQ(args.optional_text("basic_username"), std::nullopt);
  EXPECT_EQ(args.optional_whole("version"), std::optional<long long>(3));
  EXPECT_EQ(args.optional_whole("max_retries"), std::nullopt);
}

TEST(ParsedArguments, TypedReadOfAMissingValueOrAnotherTypeIsARunFailure) {
  ParsedArguments args = sample_record();
  // Here the lookup finds no entry; in the next two lines it finds one without a value. required()
  // throws for both.
  EXPECT_THROW(args.text("not_held"), RunFailure);
  EXPECT_THROW(args.text("basic_username"), RunFailure);
  EXPECT_THROW(args.whole("max_retries"), RunFailure);
  // From here to the optional reads of host and retry_on_timeout a value exists and its type is
  // refused: 1.5, for one, is not cut to a whole number.
  EXPECT_THROW(args.text("version"), RunFailure);
  EXPECT_THROW(args.whole("host"), RunFailure);
  EXPECT_THROW(args.whole("request_timeout"), RunFailure);
  EXPECT_THROW(args.flag("version"), RunFailure);
  EXPECT_THROW(args.optional_whole("host"), RunFailure);
  EXPECT_THROW(args.optional_text("retry_on_timeout"), RunFailure);
  // Not "not given": a name the record does not hold is misspelt.
  EXPECT_THROW(args.optional_text("not_held"), RunFailure);
  EXPECT_THROW(args.optional_whole("not_held"), RunFailure);
}

}  // namespace
