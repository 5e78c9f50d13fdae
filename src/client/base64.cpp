/*
 * Turns bytes into padded base64 and back, three bytes at a time held as 24 bits, which make four
 * characters of 6 bits. Decoding ends by encoding its own result again, so it accepts only text
 * that encoding would have produced.
 */
#include "client/base64.h"

namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned chunk = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) chunk |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += k_alphabet[(chunk >> 18) & 63];
    out += k_alphabet[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? k_alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? k_alphabet[chunk & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decoded(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // For text of '=' alone find_last_not_of gives npos and the unsigned sum wraps to the whole
  // length, at least 4, which the next check refuses.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  if (padding > 2) return std::nullopt;
  std::string out;
  unsigned chunk = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    size_t value = k_alphabet.find(text[i]);
    if (value == std::string_view::npos) return std::nullopt;
    chunk = (chunk << 6) | static_cast<unsigned>(value);
    if (i % 4 == 3) {
      out += static_cast<char>((chunk >> 16) & 255);
      out += static_cast<char>((chunk >> 8) & 255);
      out += static_cast<char>(chunk & 255);
      chunk = 0;
    }
  }
  // Two characters leave 12 bits, the low 4 of them spare: "aw" is 26 and 48, chunk 1712, and 1712
  // >> 4 is 107, 'k'.
  if (padding == 2) out += static_cast<char>((chunk >> 4) & 255);
  if (padding == 1) {
    out += static_cast<char>((chunk >> 10) & 255);
    out += static_cast<char>((chunk >> 2) & 255);
  }
  // Catches spare bits that are not zero: "aWQ6a2V=" decodes to "id:ke", which encodes as
  // "aWQ6a2U=".
  return base64(out) == text ? std::optional<std::string>(out) : std::nullopt;
}
