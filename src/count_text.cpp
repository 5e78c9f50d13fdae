/*
 * Formats counts for people to read.
 */
#include "count_text.h"

std::string with_thousands(long long number) {
  // Negating LLONG_MIN directly would overflow. Adding 1 first gives a value that can be negated,
  // and the 1 is put back in unsigned arithmetic.
  std::string digits = std::to_string(number < 0 ? -(number + 1) + 1ULL : static_cast<unsigned long long>(number));
  std::string text = number < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in "1234567" before the 2 (six left)
    // and the 5 (three left). The i > 0 test keeps "100000" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string counted(long long number, const char* one, const char* many) {
  return with_thousands(number) + " " + (number == 1 ? one : many);
}
