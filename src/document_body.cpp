#include "document_body.h"

#include <algorithm>
#include <cstddef>

#include "json_scan.h"

void append_written_text(std::string& out, const DocumentBody& body) {
  size_t start = out.size();
  if (body.non_finite) append_with_finite_tokens(out, body.json);
  else out += body.json;
  // A body indexed with line breaks between its tokens would split the
  // NDJSON line; inside strings a raw line break cannot occur.
  if (body.json.find('\n') != std::string::npos || body.json.find('\r') != std::string::npos) {
    auto tail = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                               [](char c) { return c == '\n' || c == '\r'; });
    out.erase(tail, out.end());
  }
}
