#include "docs/roff_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// The length of the UTF-8 sequence that starts with this byte; 1 for a stray byte.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string code_point_escape(std::string_view sequence) {
  unsigned long point = static_cast<unsigned char>(sequence[0]) & (0x7F >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i) point = (point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  char name[16];
  std::snprintf(name, sizeof name, "\\[u%04lX]", point);
  return name;
}

std::string escaped_char(char c) {
  switch (c) {
    case '\\': return "\\e";
    case '-': return "\\-";
    case '\'': return "\\(aq";
    case '`': return "\\(ga";
    case '\t': return " ";
  }
  return std::string(1, c);
}

// A Markdown span and the font roff shows it in; a literal span's text is
// taken as it is, without further spans inside.
struct Span {
  std::string_view mark;
  const char* font;
  bool literal;
};

const Span k_spans[] = {{"`", "\\fB", true}, {"**", "\\fB", false}, {"*", "\\fI", false}};

// Where the span opened at `from` by `mark` closes; npos when it does not or is empty.
size_t closing(std::string_view text, size_t from, std::string_view mark) {
  size_t inner = from + mark.size();
  if (inner >= text.size() || text[inner] == ' ') return std::string_view::npos;
  size_t end = text.find(mark, inner);
  return end == inner ? std::string_view::npos : end;
}

// "[label](address)" at i as roff, moving i past it.
std::optional<std::string> link_at(std::string_view text, size_t& i) {
  size_t middle = text.find("](", i);
  size_t end = middle == std::string_view::npos ? middle : text.find(')', middle);
  if (text[i] != '[' || end == std::string_view::npos || text.find(']', i) != middle) return std::nullopt;
  std::string_view address = text.substr(middle + 2, end - middle - 2);
  std::string shown = roff_inline(text.substr(i + 1, middle - i - 1));
  if (address.rfind("http", 0) == 0) shown += " <" + roff_escape(address) + ">";
  i = end + 1;
  return shown;
}

// The span or link that opens at i as roff, moving i past it.
std::optional<std::string> span_at(std::string_view text, size_t& i) {
  for (const auto& span : k_spans) {
    if (text.substr(i, span.mark.size()) != span.mark) continue;
    size_t end = closing(text, i, span.mark);
    if (end == std::string_view::npos) continue;
    std::string_view inner = text.substr(i + span.mark.size(), end - i - span.mark.size());
    i = end + span.mark.size();
    return span.font + (span.literal ? roff_escape(inner) : roff_inline(inner)) + "\\fR";
  }
  return link_at(text, i);
}

}  // namespace

std::string roff_escape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    if (length > 1 && i + length <= text.size()) {
      out += code_point_escape(text.substr(i, length));
      i += length;
      continue;
    }
    out += escaped_char(text[i++]);
  }
  return out;
}

std::string roff_inline(std::string_view markdown) {
  std::string out;
  size_t i = 0;
  while (i < markdown.size()) {
    if (auto span = span_at(markdown, i)) {
      out += *span;
      continue;
    }
    size_t length = std::min(sequence_length(static_cast<unsigned char>(markdown[i])), markdown.size() - i);
    out += roff_escape(markdown.substr(i, length));
    i += length;
  }
  return out;
}

std::string roff_line(std::string text) {
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
  return text;
}

std::string roff_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : roff_escape(text)) quoted += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return quoted + "\"";
}
