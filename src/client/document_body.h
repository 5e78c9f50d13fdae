#pragma once

#include <string>

// One document's content ("_source") as the JSON text the source sent. The
// copy carries bodies as text so numbers keep their exact spelling.
struct DocumentBody {
  std::string json;
  // The text holds NaN or Infinity tokens, which must be rewritten before
  // any Elasticsearch server will read it.
  bool non_finite = false;
  // The "_id" the document has at the source, for messages: the copy writes
  // it under a new one.
  std::string source_id;
};

// Appends to `out` the exact text a bulk request carries for the body, which
// is also the "_source" the destination keeps: NaN and Infinity tokens
// rewritten, and on one NDJSON line (see append_on_one_line: comments stay).
void append_written_text(std::string& out, const DocumentBody& body);
