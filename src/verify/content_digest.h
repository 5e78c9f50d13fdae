#pragma once

#include <cstdint>
#include <string_view>

// An order-independent digest of a multiset of document texts: how many were
// added, and the sum modulo 2^128 of a 128-bit hash of each. Two sides that
// hold the same texts in any order have equal digests; memory stays flat
// however many texts are added. A sum rather than an exclusive or, so a text
// held twice does not cancel itself out.
struct ContentDigest {
  long long count = 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  void add(std::string_view text);
  bool operator==(const ContentDigest&) const = default;
};

// Two differently seeded 64-bit hashes of the text, as the two halves of a
// 128-bit value.
struct TextHash {
  std::uint64_t low;
  std::uint64_t high;
};
TextHash hash_text(std::string_view text);
