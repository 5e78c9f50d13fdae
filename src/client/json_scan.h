#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A fast forward-only reader over JSON text that never builds a tree: it
// validates and skips values, walks objects and arrays, and reports the raw
// text span of any value. Document bodies travel through the copy as their
// original text, so a number keeps its exact spelling (1e999, 12345678901234567890).
// Besides standard JSON it accepts the tokens NaN, Infinity and -Infinity,
// and /* block */ and // line comments wherever white space may stand (both
// Elasticsearch generations accept them and keep them in "_source").

// Thrown on malformed text; the client turns it into a run failure that says
// which request's response it was.
struct JsonSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class JsonKind { object, array, string, number, nan, infinity, boolean, null };

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : m_text(text) {}

  // Skips one value and returns its kind; its text is text().substr(start, position()-start).
  JsonKind skip_value();
  // Skips one value and returns its raw text; `kind`, when given, receives its kind.
  std::string_view skip_value_text(JsonKind* kind = nullptr);
  // Expects '{'; then next_member() yields each key until it returns false.
  void begin_object();
  bool next_member(std::string& key);
  void begin_array();
  bool next_element();
  // Reads a string value, decoding escapes.
  std::string read_string();
  // Reads a number value as a whole number; fails when it is not one.
  long long read_whole();
  // Fails unless only white space remains.
  void expect_end();

  size_t position() const { return m_pos; }
  // Skips white space and comments; fails on an unterminated comment.
  void skip_whitespace();
  std::string_view text() const { return m_text; }
  // True once a NaN or infinity token has been skipped.
  bool saw_non_finite() const { return m_saw_non_finite; }
  void reset_non_finite() { m_saw_non_finite = false; }

 private:
  [[noreturn]] void fail(const char* what) const;
  char peek();
  void expect(char c);
  void skip_string();
  void skip_number();
  void skip_literal(std::string_view word);
  void decode_string(std::string& out);
  bool after_separator(char close);

  std::string_view m_text;
  size_t m_pos = 0;
  int m_depth = 0;
  bool m_saw_non_finite = false;
  bool m_first = false;
};

// Validates that the text is exactly one JSON value; throws JsonSyntaxError.
void validate_json(std::string_view text);

// The position of the first character at or after `at` that is neither
// white space nor part of a comment (a comment that is not closed stops it at
// its start).
size_t skip_blank(std::string_view text, size_t at);

// The text with the NaN, Infinity and -Infinity tokens outside strings and
// comments replaced by forms every JSON reader accepts: null, 1e999 and
// -1e999.
std::string with_finite_tokens(std::string_view json);
// The same rewrite appended to `out`, so a caller can reuse one buffer.
void append_with_finite_tokens(std::string& out, std::string_view json);

// Appends valid JSON text to `out` on one line, as an NDJSON request needs
// it: line breaks between tokens removed, those inside /* */ comments made
// spaces, and a // comment, which a line break ends, written as a /* */
// comment holding the same words (a "*/" among them becomes "* /").
void append_on_one_line(std::string& out, std::string_view json);
