/*
 * Moves one cursor forward over JSON text, checking the grammar as it goes, and throws with the
 * cursor's offset at the first error. A caller opens an object or array, asks for the next member
 * or element until the answer is false, and reads or skips exactly one value in between; skipping
 * a nested value runs through the same bracket and separator steps. The functions that rewrite
 * text keep no such state and rely on input that is already valid.
 */
#include "client/json_scan.h"

#include <charconv>

namespace {
// Skipping recurses once per nested level, so this bounds the stack: the 513th bracket open at
// once is an error.
constexpr int k_max_depth = 512;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // For example 0xE9 becomes C3 A9: the top bits, 3, go into the lead byte and the low six,
    // 0x29, into the next.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// Where the comment that starts at `at` ends: after its "*/", or at the line
// break that ends a line comment (or the end of the text).
size_t comment_end(std::string_view text, size_t at, bool& unterminated) {
  if (text[at + 1] == '*') {
    size_t close = text.find("*/", at + 2);
    unterminated = close == std::string_view::npos;
    return unterminated ? text.size() : close + 2;
  }
  // The line break stays outside the comment and is then treated as white space. The end of the
  // text closes a line comment too, so that is no error.
  size_t line_break = text.find_first_of("\r\n", at + 2);
  return line_break == std::string_view::npos ? text.size() : line_break;
}

// The character after a '/' at `at` when it opens a comment; 0 otherwise.
char comment_kind(std::string_view text, size_t at) {
  char next = at + 1 < text.size() ? text[at + 1] : '\0';
  return next == '*' || next == '/' ? next : '\0';
}

// Where the white space and comments from `at` end; at the start of a
// comment that is not closed, with `unterminated` set.
size_t blank_end(std::string_view text, size_t at, bool& unterminated) {
  while (at < text.size()) {
    char c = text[at];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++at;
    } else if (c == '/' && comment_kind(text, at)) {
      size_t end = comment_end(text, at, unterminated);
      // Staying at the comment's start makes the scanner's error offset point to where it opens.
      if (unterminated) return at;
      at = end;
    } else {
      break;
    }
  }
  return at;
}

// Where the string whose opening quote is at `at` ends, after its closing
// quote (the text is valid JSON).
size_t string_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return text.size();
}

// Where the string or comment that starts at `at` ends; `at` itself when none
// starts there. Their text is never rewritten.
size_t verbatim_end(std::string_view text, size_t at) {
  if (text[at] == '"') return string_end(text, at);
  char kind = text[at] == '/' ? comment_kind(text, at) : '\0';
  if (!kind) return at;
  bool unterminated = false;
  return comment_end(text, at, unterminated);
}

// A block comment's text with its line breaks made spaces: removed, one
// between a '*' and a '/' would end the comment early.
void append_comment_on_one_line(std::string& out, std::string_view text) {
  for (char c : text) out += is_line_break(c) ? ' ' : c;
}

// A line comment's words inside a block comment, which ends at the first "*/".
void append_as_block_comment(std::string& out, std::string_view words) {
  out += "/*";
  for (size_t i = 0; i < words.size(); ++i) {
    out += words[i];
    if (words[i] == '*' && i + 1 < words.size() && words[i + 1] == '/') out += ' ';
  }
  out += "*/";
}
}  // namespace

size_t skip_blank(std::string_view text, size_t at) {
  bool unterminated = false;
  return blank_end(text, at, unterminated);
}

void JsonScanner::fail(const char* what) const {
  throw JsonSyntaxError(std::string(what) + " at offset " + std::to_string(m_pos));
}

void JsonScanner::skip_whitespace() {
  // Servers answer compact JSON: most tokens follow each other directly, and
  // this runs before every one of them.
  if (m_pos < m_text.size()) {
    char c = m_text[m_pos];
    // A '/' takes the slow path as well; if it opens no comment it stays in place for the caller
    // to reject.
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '/') return;
  }
  bool unterminated = false;
  m_pos = blank_end(m_text, m_pos, unterminated);
  if (unterminated) fail("unterminated comment");
}

char JsonScanner::peek() {
  skip_whitespace();
  if (m_pos >= m_text.size()) fail("unexpected end of JSON text");
  return m_text[m_pos];
}

void JsonScanner::expect(char c) {
  if (peek() != c) fail(c == ':' ? "expected ':'" : "unexpected character");
  ++m_pos;
}

// The first character picks the kind. The cursor ends directly after the value, leaving blanks
// behind it unread, which is what makes the spans of skip_value_text exact.
JsonKind JsonScanner::skip_value() {
  char c = peek();
  switch (c) {
    case '{':
      begin_object();
      while (after_separator('}')) {
        if (peek() != '"') fail("expected a member name");
        skip_string();
        expect(':');
        skip_value();
      }
      return JsonKind::object;
    case '[':
      begin_array();
      while (next_element()) skip_value();
      return JsonKind::array;
    case '"': skip_string(); return JsonKind::string;
    case 't': skip_literal("true"); return JsonKind::boolean;
    case 'f': skip_literal("false"); return JsonKind::boolean;
    case 'n': skip_literal("null"); return JsonKind::null;
    case 'N':
      skip_literal("NaN");
      m_saw_non_finite = true;
      return JsonKind::nan;
    case 'I':
      skip_literal("Infinity");
      m_saw_non_finite = true;
      return JsonKind::infinity;
    default: break;
  }
  // A minus may also start a number, so the whole word is tested first; near the end of the text
  // the substring is just shorter and does not match.
  if (c == '-' && m_text.substr(m_pos, 9) == "-Infinity") {
    m_pos += 9;
    m_saw_non_finite = true;
    return JsonKind::infinity;
  }
  if (c == '-' || is_digit(c)) {
    skip_number();
    return JsonKind::number;
  }
  fail("invalid value");
}

std::string_view JsonScanner::skip_value_text(JsonKind* kind) {
  skip_whitespace();
  size_t start = m_pos;
  JsonKind skipped = skip_value();
  if (kind) *kind = skipped;
  return m_text.substr(start, m_pos - start);
}

void JsonScanner::skip_literal(std::string_view word) {
  // Compares the word's own length only: in "nullx" the x is left over and fails at the next
  // separator or end check.
  if (m_text.substr(m_pos, word.size()) != word) fail("invalid literal");
  m_pos += word.size();
}

void JsonScanner::skip_number() {
  auto digits = [&] {
    size_t start = m_pos;
    while (m_pos < m_text.size() && is_digit(m_text[m_pos])) ++m_pos;
    if (m_pos == start) fail("invalid number");
  };
  if (m_text[m_pos] == '-') ++m_pos;
  // A leading zero stands alone, so "012" leaves "12" behind to be rejected as the next token.
  if (m_pos < m_text.size() && m_text[m_pos] == '0') {
    ++m_pos;
  } else {
    digits();
  }
  if (m_pos < m_text.size() && m_text[m_pos] == '.') {
    ++m_pos;
    digits();
  }
  if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
    ++m_pos;
    if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
    digits();
  }
}

void JsonScanner::skip_string() {
  ++m_pos;  // opening quote
  while (true) {
    // Fast path: plain characters.
    while (m_pos < m_text.size()) {
      unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
      // Unsigned, because bytes of multi-byte characters could otherwise be negative and pass for
      // control characters.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++m_pos;
    }
    if (m_pos >= m_text.size()) fail("unterminated string");
    char c = m_text[m_pos];
    if (c == '"') {
      ++m_pos;
      return;
    }
    if (c != '\\') fail("control character in string");
    ++m_pos;
    if (m_pos >= m_text.size()) fail("unterminated string");
    char e = m_text[m_pos++];
    if (e == 'u') {
      for (int i = 0; i < 4; ++i, ++m_pos)
        if (m_pos >= m_text.size() || !isxdigit(static_cast<unsigned char>(m_text[m_pos])))
          fail("invalid unicode escape");
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      fail("invalid escape");
    }
  }
}

void JsonScanner::decode_string(std::string& out) {
  out.clear();
  size_t start = m_pos;
  skip_string();  // validates first
  // Drops both quotes: for "ab" starting at 10 the cursor is at 14, and 14 - 10 - 2 gives 2
  // characters.
  std::string_view raw = m_text.substr(start + 1, m_pos - start - 2);
  if (raw.find('\\') == std::string_view::npos) {
    out.assign(raw);  // most names and values hold no escape
    return;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // The string was validated above, so a character follows each backslash and four hex digits
    // follow each u; no bounds or parse results are checked again.
    char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned code = 0;
        std::from_chars(raw.data() + i + 1, raw.data() + i + 5, code, 16);
        i += 4;
        if (code >= 0xD800 && code < 0xDC00 && i + 6 < raw.size() && raw.substr(i + 1, 2) == "\\u") {
          unsigned low = 0;
          std::from_chars(raw.data() + i + 3, raw.data() + i + 7, low, 16);
          if (low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        append_utf8(out, code);
        break;
      }
      default: out += e; break;
    }
  }
}

void JsonScanner::begin_object() {
  expect('{');
  if (++m_depth > k_max_depth) fail("JSON nested too deeply");
  m_first = true;
}

// Runs before each member or element and consumes the comma or the closing bracket. One flag
// serves all levels: opening a container sets it, and closing one clears it, because the container
// around it has then had a value. In [[],1] the comma is thus required after the inner array. A
// trailing comma returns true, and the missing value then fails in the caller.
bool JsonScanner::after_separator(char close) {
  char c = peek();
  if (c == close) {
    ++m_pos;
    --m_depth;
    m_first = false;
    return false;
  }
  if (!m_first) {
    if (c != ',') fail("expected ',' or closing bracket");
    ++m_pos;
  }
  m_first = false;
  return true;
}

// Overwrites the key, so one buffer can serve a whole object, and leaves the cursor before the
// member's value.
bool JsonScanner::next_member(std::string& key) {
  if (!after_separator('}')) return false;
  if (peek() != '"') fail("expected a member name");
  decode_string(key);
  expect(':');
  return true;
}

void JsonScanner::begin_array() {
  expect('[');
  if (++m_depth > k_max_depth) fail("JSON nested too deeply");
  m_first = true;
}

bool JsonScanner::next_element() { return after_separator(']'); }

std::string JsonScanner::read_string() {
  if (peek() != '"') fail("expected a string");
  std::string out;
  decode_string(out);
  return out;
}

long long JsonScanner::read_whole() {
  JsonKind kind;
  std::string_view text = skip_value_text(&kind);
  if (kind != JsonKind::number) fail("expected a number");
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 1.0 and 1e3 are valid numbers but leave characters unread, so they fail here, as does a value
  // too large for the type.
  if (ec != std::errc() || end != text.data() + text.size()) fail("expected a whole number");
  return value;
}

void JsonScanner::expect_end() {
  skip_whitespace();
  if (m_pos != m_text.size()) fail("unexpected text after the JSON value");
}

void validate_json(std::string_view text) {
  JsonScanner scanner(text);
  scanner.skip_value();
  scanner.expect_end();
}

void append_with_finite_tokens(std::string& out, std::string_view json) {
  for (size_t i = 0; i < json.size();) {
    size_t verbatim = verbatim_end(json, i);
    // Strings and comments are copied whole, so [NaN,"NaN"] becomes [null,"NaN"].
    if (verbatim > i) {
      out.append(json.substr(i, verbatim - i));
      i = verbatim;
    } else if (json[i] == 'N' && json.substr(i, 3) == "NaN") {
      out += "null";
      i += 3;
    } else if (json[i] == 'I' && json.substr(i, 8) == "Infinity") {
      out += "1e999";  // "-Infinity" becomes "-1e999"
      i += 8;
    } else {
      out += json[i++];
    }
  }
}

std::string with_finite_tokens(std::string_view json) {
  std::string out;
  // A NaN grows by one byte and an Infinity shrinks by three, so the spare bytes cover sixteen NaN
  // tokens before the buffer has to grow.
  out.reserve(json.size() + 16);
  append_with_finite_tokens(out, json);
  return out;
}

void append_on_one_line(std::string& out, std::string_view json) {
  for (size_t i = 0; i < json.size();) {
    char c = json[i];
    char kind = c == '/' ? comment_kind(json, i) : '\0';
    if (c == '"') {
      size_t end = string_end(json, i);  // a raw line break cannot stand in a string
      out.append(json.substr(i, end - i));
      i = end;
    } else if (kind) {
      bool unterminated = false;
      size_t end = comment_end(json, i, unterminated);
      if (kind == '/') append_as_block_comment(out, json.substr(i + 2, end - i - 2));
      else append_comment_on_one_line(out, json.substr(i, end - i));
      i = end;
    } else {
      // Valid JSON has punctuation between any two values, so removing a break cannot fuse them.
      if (!is_line_break(c)) out += c;
      ++i;
    }
  }
}
