#include "client/document_body.h"

#include "client/json_scan.h"

// A body indexed with line breaks between its tokens would split the NDJSON
// line; inside strings a raw line break cannot occur, but a // comment ends
// at one.
void append_written_text(std::string& out, const DocumentBody& body) {
  bool one_line = body.json.find_first_of("\r\n") == std::string::npos;
  if (!body.non_finite) {
    if (one_line) out += body.json;
    else append_on_one_line(out, body.json);
  } else if (one_line) {
    append_with_finite_tokens(out, body.json);
  } else {
    append_on_one_line(out, with_finite_tokens(body.json));
  }
}
