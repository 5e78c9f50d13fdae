#pragma once

#include <string>
#include <string_view>

// Text as groff's man macros print it exactly: every hyphen a minus (so an
// option copied from the page is the option), quotes as typed, anything
// beyond ASCII as a named code point, so no input encoding is assumed.
std::string roff_escape(std::string_view text);

// One line of Markdown prose in roff: `code` and **strong** in bold,
// *emphasis* in italics, a link as its text (and its address when absolute).
std::string roff_inline(std::string_view markdown);

// A line of output text that roff cannot mistake for a request: a leading
// '.' or '\'' is guarded.
std::string roff_line(std::string text);

// Quoted as one argument of a macro such as .SH or .TP.
std::string roff_argument(std::string_view text);
