// libFuzzer target: the reading of server responses on the copy path. The
// input is read as the body of a scroll page (read_scroll_page) and as the
// body of a bulk answer (read_bulk_response); every document body that a
// page hands over is checked the way the copy uses it (re-validated, made
// finite, transformed to its version 3 form).
//
// Besides memory and undefined-behaviour errors it aborts when:
// - a "_source" span that the scanner accepted is not valid JSON on its own;
// - with_finite_tokens leaves a NaN or infinity token, or breaks the JSON;
// - the text a bulk line carries for a body (append_written_text) is not one
//   line of valid JSON;
// - transform_2_to_3 yields invalid JSON, keeps a "numValue" it must drop or
//   more than one;
// - a bulk answer is read as refusing more documents than were sent.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/document_body.h"
#include "client/elastic_responses.h"
#include "client/json_scan.h"
#include "migrate/copy/sample_transform.h"
#include "run_failure.h"

namespace {

[[noreturn]] void broken(const char* what, std::string_view text) {
  std::fprintf(stderr, "broken invariant: %s\ninput: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool usable_number(JsonKind kind) {
  return kind == JsonKind::number || kind == JsonKind::infinity || kind == JsonKind::boolean;
}

// How often an object text has a top-level "numValue", and the kind of the last.
int find_num_value(std::string_view object, JsonKind& kind) {
  JsonScanner scanner(object);
  std::string key;
  scanner.begin_object();
  int found = 0;
  while (scanner.next_member(key)) {
    JsonKind k = scanner.skip_value();
    if (key == "numValue") {
      ++found;
      kind = k;
    }
  }
  return found;
}

// Valid JSON made finite stays valid and holds no NaN or infinity token.
void check_made_finite(std::string_view json) {
  std::string finite = with_finite_tokens(json);
  JsonScanner scanner(finite);
  try {
    scanner.skip_value();
    scanner.expect_end();
  } catch (const JsonSyntaxError&) {
    broken("with_finite_tokens broke the JSON", finite);
  }
  if (scanner.saw_non_finite()) broken("with_finite_tokens left a non-finite token", finite);
}

// What a bulk line carries for a body is one line of valid JSON.
void check_written(const DocumentBody& body) {
  std::string written;
  append_written_text(written, body);
  if (written.find_first_of("\r\n") != std::string::npos) broken("a written text spans lines", written);
  try {
    validate_json(written);
  } catch (const JsonSyntaxError&) {
    broken("a written text is not valid JSON", written);
  }
}

void check_body(const Hit& hit) {
  std::string_view source = hit.source;
  bool non_finite = hit.non_finite;
  try {
    validate_json(source);
  } catch (const JsonSyntaxError&) {
    broken("an accepted _source is not valid JSON on its own", source);
  }
  if (non_finite) check_made_finite(source);

  DocumentBody body{std::string(source), non_finite, {}};
  check_written(body);
  JsonKind before = JsonKind::null;
  int had = find_num_value(source, before);
  try {
    transform_2_to_3(body);
  } catch (const RunFailure&) {
    if (had) broken("transform refused a sample that has numValue", source);
    return;
  }
  if (!had) broken("transform accepted a sample without numValue", source);
  try {
    validate_json(body.json);
  } catch (const JsonSyntaxError&) {
    broken("transform produced invalid JSON", body.json);
  }
  check_written(body);
  JsonKind after = JsonKind::null;
  int kept = find_num_value(body.json, after);
  if (kept != (usable_number(before) ? 1 : 0)) broken("transform kept the wrong number of numValue", body.json);
  if (had == 1 && usable_number(before) && body.json != source)
    broken("transform changed a sample with a usable numValue", body.json);
  if (kept == 1 && after != before) broken("the kept numValue is not of the last one's kind", body.json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    read_scroll_page(text, check_body);
  } catch (const ResponseProblem&) {
  } catch (const JsonSyntaxError&) {
  }
  for (size_t sent : {size_t(0), size_t(1), size_t(3)}) {
    try {
      BulkOutcome outcome = read_bulk_response(text, sent);
      if (outcome.refused + outcome.overloaded.size() + outcome.blocked > sent)
        broken("more documents refused than sent", text);
      for (size_t position : outcome.overloaded)
        if (position >= sent) broken("an overloaded position beyond the request", text);
    } catch (const ResponseProblem&) {
    } catch (const JsonSyntaxError&) {
    }
  }
  bool valid = true;
  try {
    validate_json(text);
  } catch (const JsonSyntaxError&) {
    valid = false;
  }
  if (valid) check_made_finite(text);
  return 0;
}
