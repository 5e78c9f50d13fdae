#pragma once

#include <string>
#include <string_view>

// Markdown as the manual writes it, in man(7) requests: paragraphs, "- "
// and "1. " lists (with their indented continuation lines), fenced code
// blocks unfilled, "###" headings as subsections, tables as one tagged
// paragraph per row. HTML comments are left out.
std::string markdown_to_roff(std::string_view markdown);

// The body of the section whose heading is `title` (at any level):
// the lines after the heading up to the next heading of the same or a
// higher level. Throws RunFailure when no heading has that title.
// A Markdown document, as a type of its own so that it is never taken for
// the title sought in it.
struct Markdown {
  std::string_view text;
};
std::string markdown_section(Markdown markdown, std::string_view title);

// The text before the first "## " heading, without the "# " title line.
std::string markdown_preamble(std::string_view markdown);
