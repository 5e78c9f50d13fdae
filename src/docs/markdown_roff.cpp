/*
 * Converts the subset of Markdown the manual uses into roff, and cuts sections out of a Markdown
 * text by their headings. The text is split into views of its lines; RoffWriter takes them one by
 * one and gathers a paragraph or list item until a new block, a blank line or the end flushes it.
 * The section functions instead compute the heading level of every line first, so that a "#"
 * inside fenced code is not taken for a heading. Their result is still Markdown, ready for the
 * converter.
 */
#include "docs/markdown_roff.h"

#include <cctype>
#include <vector>

#include "docs/roff_text.h"
#include "run_failure.h"

namespace {

// The views point into the caller's text, which must outlive them. "a\n\nb\n" gives "a", "" and
// "b": a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The level of a "#" heading line; 0 for any other line.
size_t heading_level(std::string_view line) {
  // "## Files" gives 2. "#Files" gives 0 for want of a space, and so does a line of "#" alone,
  // where nothing else is found.
  size_t level = line.find_first_not_of('#');
  return level != 0 && level != std::string_view::npos && line[level] == ' ' ? level : 0;
}

// The number of a "1. " list item line ("1."), or empty.
std::string_view item_number(std::string_view line) {
  size_t dot = line.find_first_not_of("0123456789");
  // "12. Text" passes and yields "12."; "12.5" does not, because a space must follow the dot.
  if (dot == 0 || dot == std::string_view::npos || line.substr(dot, 2) != ". ") return {};
  return line.substr(0, dot + 1);
}

std::vector<std::string> table_cells(std::string_view row) {
  std::vector<std::string> cells;
  row = trimmed(row);
  // Drops the leading bar, so the row must not be empty; table_row is only called for lines that
  // start with one. "| a | b |" gives "a" and "b", since nothing is left after the last bar.
  row.remove_prefix(1);
  while (!row.empty()) {
    size_t bar = row.find('|');
    cells.emplace_back(trimmed(row.substr(0, bar)));
    row = bar == std::string_view::npos ? std::string_view() : row.substr(bar + 1);
  }
  return cells;
}

// The heading level of every line, 0 for lines that are no heading,
// including those inside fenced code.
std::vector<size_t> heading_levels(const std::vector<std::string_view>& lines) {
  std::vector<size_t> levels;
  bool in_code = false;
  for (std::string_view line : lines) {
    // A fence line flips the state before its own level is taken.
    if (trimmed(line).rfind("```", 0) == 0) in_code = !in_code;
    levels.push_back(in_code ? 0 : heading_level(line));
  }
  return levels;
}

// Matches the line under a table's header, such as "|---|:--|".
bool is_rule_row(std::string_view row) { return row.find_first_not_of("|-: ") == std::string_view::npos; }

// Turns the manual's lines into roff, one block at a time; the text of the open
// paragraph or list item is gathered first so spans may cross line breaks.
class RoffWriter {
 public:
  void line(std::string_view line) {
    // Comes before all other tests, so that blank lines, "#" and "|" inside code are kept as code.
    if (m_in_code) return code_line(line);
    std::string_view text = trimmed(line);
    if (text.empty()) return flush();
    if (text.rfind("<!--", 0) == 0) return;
    if (text.rfind("```", 0) == 0) return open_code();
    if (heading_level(text) > 0) return heading(text.substr(heading_level(text) + 1));
    if (text.front() == '|') return table_row(text);
    // Ordinary text or a list item ends the table, so the next row that follows is taken as a
    // header again.
    m_table_header.clear();
    if (text.rfind("- ", 0) == 0) return item("\\(bu 2", text.substr(2));
    if (std::string_view number = item_number(text); !number.empty())
      return item(std::string(number) + " 4", text.substr(number.size() + 1));
    // An open list item also sets m_open, so its continuation lines join the item instead of
    // starting a paragraph.
    if (m_pending.empty() && !m_open) m_out += ".PP\n";
    m_open = true;
    if (!m_pending.empty()) m_pending += ' ';
    m_pending += text;
  }

  std::string finish() {
    // The last paragraph may have no blank line after it and would otherwise be lost.
    flush();
    return m_out;
  }

 private:
  void flush() {
    if (!m_pending.empty()) m_out += roff_line(roff_inline(m_pending)) + "\n";
    m_pending.clear();
    m_open = false;
  }

  void code_line(std::string_view line) {
    // Closes what open_code began: .fi ends .nf, and .RE ends .RS. Other lines are written
    // untrimmed to keep their indentation, and without inline formatting.
    if (trimmed(line).rfind("```", 0) == 0) {
      m_in_code = false;
      m_out += ".fi\n.RE\n";
      return;
    }
    m_out += roff_line(roff_escape(line)) + "\n";
  }

  void open_code() {
    flush();
    m_in_code = true;
    m_out += ".PP\n.RS 2\n.nf\n";
  }

  void heading(std::string_view title) {
    flush();
    m_out += ".SS " + roff_argument(title) + "\n";
  }

  void item(const std::string& mark, std::string_view text) {
    flush();
    m_out += ".IP " + mark + "\n";
    m_open = true;
    // Held back rather than written, because the item may continue on the next lines.
    m_pending = text;
  }

  void table_row(std::string_view row) {
    flush();
    if (is_rule_row(row)) return;
    std::vector<std::string> cells = table_cells(row);
    // The first row is only remembered as the column names.
    if (m_table_header.empty()) {
      m_table_header = cells;
      return;
    }
    m_out += ".TP\n" + roff_line(roff_inline(cells.at(0))) + "\n";
    std::string rest;
    for (size_t i = 1; i < cells.size(); ++i) {
      if (!rest.empty()) rest += "; ";
      // Under the header A, B, C the row 1, x, y becomes the tag 1 with the text "B: x; C: y".
      // With two columns the second cell stands alone. Cells beyond the header go without a name.
      if (cells.size() > 2 && i < m_table_header.size()) rest += m_table_header[i] + ": ";
      rest += cells[i];
    }
    m_out += roff_line(roff_inline(rest)) + "\n";
  }

  std::string m_out;
  std::string m_pending;
  // True while a paragraph or list item is open, even if an item has no text yet.
  bool m_open = false;
  bool m_in_code = false;
  std::vector<std::string> m_table_header;
};

}  // namespace

std::string markdown_to_roff(std::string_view markdown) {
  RoffWriter writer;
  for (std::string_view line : lines_of(markdown)) writer.line(line);
  return writer.finish();
}

std::string markdown_section(Markdown markdown, std::string_view title) {
  std::vector<std::string_view> lines = lines_of(markdown.text);
  std::vector<size_t> levels = heading_levels(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t level = levels[i];
    // The title must match whole, at any level, and the first match wins.
    if (level == 0 || trimmed(lines[i].substr(level)) != title) continue;
    std::string body;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      // A "##" section keeps its "###" parts and ends at the next "##" or "#".
      if (levels[j] != 0 && levels[j] <= level) break;
      (body += lines[j]) += '\n';
    }
    return body;
  }
  throw RunFailure("The manual has no section titled \"" + std::string(title) + "\"");
}

std::string markdown_preamble(std::string_view markdown) {
  std::vector<std::string_view> lines = lines_of(markdown);
  std::vector<size_t> levels = heading_levels(lines);
  std::string body;
  // Stops at the first second-level heading, or takes the whole text if there is none. Title lines
  // of the first level are left out.
  for (size_t i = 0; i < lines.size() && levels[i] != 2; ++i)
    if (levels[i] != 1) (body += lines[i]) += '\n';
  return body;
}
