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
