/*
 * Checks the count formatting with two tables of cases, each run through a parameterized test. One
 * table covers the digit grouping and the sign, the other the choice between singular and plural.
 * A new case needs only a new row.
 */
#include "count_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct ThousandsCase {
  long long number;
  const char* expected;
};

class WithThousands : public testing::TestWithParam<ThousandsCase> {};

TEST_P(WithThousands, GroupsDigitsByThree) { EXPECT_EQ(with_thousands(GetParam().number), GetParam().expected); }

// 999 and 1000 lie on either side of the first comma, and 100000 would show a stray leading one.
// LLONG_MIN matters because its magnitude does not fit in a long long.
INSTANTIATE_TEST_SUITE_P(Table, WithThousands,
                         testing::Values(ThousandsCase{0, "0"}, ThousandsCase{7, "7"}, ThousandsCase{999, "999"},
                                         ThousandsCase{1000, "1,000"}, ThousandsCase{16129, "16,129"},
                                         ThousandsCase{100000, "100,000"}, ThousandsCase{1000000, "1,000,000"},
                                         ThousandsCase{-1234, "-1,234"},
                                         ThousandsCase{LLONG_MAX, "9,223,372,036,854,775,807"},
                                         ThousandsCase{LLONG_MIN, "-9,223,372,036,854,775,808"}));

struct CountedCase {
  long long number;
  const char* expected;
};

class Counted : public testing::TestWithParam<CountedCase> {};

TEST_P(Counted, NounAgreesWithTheCount) {
  EXPECT_EQ(counted(GetParam().number, "index", "indices"), GetParam().expected);
}

// Zero takes the plural, and so does 1001 although it ends in 1: only exactly 1 is singular.
INSTANTIATE_TEST_SUITE_P(Table, Counted,
                         testing::Values(CountedCase{0, "0 indices"}, CountedCase{1, "1 index"},
                                         CountedCase{2, "2 indices"}, CountedCase{1001, "1,001 indices"}));

}  // namespace
