#include "verify/content_digest.h"

#include <cstring>

namespace {

constexpr std::uint64_t k_low_seed = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t k_high_seed = 0xc2b2ae3d27d4eb4full;

// The finalizer of splitmix64: a bijection whose every output bit depends on
// every input bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

std::uint64_t word_at(const char* bytes, size_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, size);
  return word;
}

}  // namespace

TextHash hash_text(std::string_view text) {
  // Both chains run in one pass: they are independent, so the processor
  // overlaps them.
  std::uint64_t low = mix(k_low_seed ^ text.size());
  std::uint64_t high = mix(k_high_seed ^ mix(text.size()));
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = word_at(text.data() + at, 8);
    low = mix(low ^ word);
    high = mix(high + word) ^ k_high_seed;
  }
  if (at < text.size()) {
    std::uint64_t word = word_at(text.data() + at, text.size() - at);
    low = mix(low ^ word);
    high = mix(high + word) ^ k_high_seed;
  }
  return {mix(low ^ k_high_seed), mix(high ^ k_low_seed)};
}

void ContentDigest::add(std::string_view text) {
  TextHash hash = hash_text(text);
  std::uint64_t sum = low + hash.low;
  high += hash.high + (sum < low ? 1 : 0);
  low = sum;
  ++count;
}
