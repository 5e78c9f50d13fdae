/*
 * Checks that the digest ignores the order of texts but notices a changed, missing or repeated
 * one. The table builds a digest for each side through add and compares them with operator==,
 * which looks at the count and both halves. The remaining tests look at hash_text directly and at
 * the carry between the halves of the sum.
 */
#include "verify/content_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ContentDigest digest_of(const std::vector<std::string>& texts) {
  ContentDigest digest;
  for (const auto& text : texts) digest.add(text);
  return digest;
}

// 62 bytes long, so hash_text reads seven whole words and a tail of six bytes; offsets 0, 30 and
// 61 in the table fall in the first word, the fourth and the tail.
const std::string k_sample = R"({"timestamp":1500000000000,"tag":"pump.speed","numValue":12.5})";

// Flipping the lowest bit always gives a different byte and keeps the length, so only the content
// can change the hash.
std::string with_byte_changed(std::string text, size_t at) {
  text[at] ^= 0x01;
  return text;
}

struct DigestCase {
  const char* name;
  std::vector<std::string> left;
  std::vector<std::string> right;
  bool equal;
};

class DigestTable : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestTable, ComparesMultisetsOfTexts) {
  const DigestCase& row = GetParam();
  EXPECT_EQ(digest_of(row.left) == digest_of(row.right), row.equal);
}

// Rows with equal counts, such as swapped_duplicate, can be told apart by the sums alone. In
// trailing_zero_byte both texts load as the same zero-padded word, and only the length mixed into
// the starting values separates them.
INSTANTIATE_TEST_SUITE_P(
    ContentDigest, DigestTable,
    ::testing::Values(
        DigestCase{"same_order", {"a", "b", k_sample}, {"a", "b", k_sample}, true},
        DigestCase{"reordered", {"a", "b", k_sample}, {k_sample, "a", "b"}, true},
        DigestCase{"reordered_duplicates", {"a", "a", "b"}, {"a", "b", "a"}, true},
        DigestCase{"empty_sides", {}, {}, true},
        DigestCase{"one_byte_changed_at_start", {"a", k_sample}, {"a", with_byte_changed(k_sample, 0)}, false},
        DigestCase{"one_byte_changed_in_middle", {"a", k_sample}, {"a", with_byte_changed(k_sample, 30)}, false},
        DigestCase{"one_byte_changed_in_tail",
                   {"a", k_sample},
                   {"a", with_byte_changed(k_sample, k_sample.size() - 1)},
                   false},
        DigestCase{"swapped_duplicate", {"a", "a", "b"}, {"a", "b", "b"}, false},
        DigestCase{"duplicate_not_cancelled", {"a", "a", "b"}, {"b"}, false},
        DigestCase{"one_missing", {"a", "b"}, {"a"}, false}, DigestCase{"empty_text_counts", {"a", ""}, {"a"}, false},
        DigestCase{"trailing_zero_byte", {std::string("ab")}, {std::string("ab\0", 3)}, false},
        DigestCase{"texts_split_differently", {"ab", "c"}, {"a", "bc"}, false}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

// The empty text has no word to mix in, so its halves differ through the seeds and the length
// alone.
TEST(HashText, HalvesAreDifferentlySeeded) {
  for (const std::string& text : {std::string(), std::string("a"), k_sample}) {
    TextHash hash = hash_text(text);
    EXPECT_NE(hash.low, hash.high) << text;
  }
}

// These inequalities are certain, not just likely: for texts of one length, each step is a
// bijection of the word and of the running value, so one changed word cannot be lost later.
TEST(HashText, EveryByteOfALongTextCounts) {
  const TextHash original = hash_text(k_sample);
  for (size_t at = 0; at < k_sample.size(); ++at) {
    TextHash changed = hash_text(with_byte_changed(k_sample, at));
    EXPECT_NE(changed.low, original.low) << at;
    EXPECT_NE(changed.high, original.high) << at;
  }
}

TEST(ContentDigest, CarriesIntoTheHighHalf) {
  // Enough additions that the low halves must have wrapped at least once.
  ContentDigest digest;
  std::uint64_t high_without_carry = 0;
  for (int i = 0; i < 64; ++i) {
    std::string text = std::to_string(i);
    digest.add(text);
    high_without_carry += hash_text(text).high;
  }
  EXPECT_EQ(digest.count, 64);
  // digest.high is the plain sum plus one for each wrap of low. At most 64 additions can wrap, far
  // too few to come round to the same value, so equality would mean that no carry was added.
  EXPECT_NE(digest.high, high_without_carry);
}

}  // namespace
