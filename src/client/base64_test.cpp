/*
 * Checks encoding and decoding for each length the last group can have, and the refusal of near
 * misses.
 */
#include "client/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  EXPECT_EQ(base64("id:key"), "aWQ6a2V5");
  EXPECT_EQ(base64("id:ke"), "aWQ6a2U=");
  EXPECT_EQ(base64("id:k"), "aWQ6aw==");
  for (const char* text : {"id:key", "id:ke", "id:k", "x"}) EXPECT_EQ(base64_decoded(base64(text)), text);
}

// "aWQ6a2V=" has a valid length and alphabet; only its non-zero spare bits make it wrong.
TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  for (const char* text : {"", "aWQ6a2V", "aWQ6a2V5=", "aWQ6a2U", "aW-6a2V5", "aWQ6a2V=", "a===", "aWQ6 2V5"})
    EXPECT_EQ(base64_decoded(text), std::nullopt) << text;
}

}  // namespace
