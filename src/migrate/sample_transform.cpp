/*
 * Cuts the "numValue" member out of a data sample when its value is neither a number, a boolean
 * nor an infinity; other samples, and whatever goes through no_transform, come back unchanged. One
 * scan of the top-level object finds the member and its neighbours, then the text is edited in
 * place, so the remaining members keep their exact bytes.
 */
#include "migrate/sample_transform.h"

#include <vector>

#include "json_scan.h"
#include "run_failure.h"

DocumentBody& no_transform(DocumentBody& body) { return body; }

const std::string& no_transform(const std::string& index_name) { return index_name; }

namespace {

bool usable_number(JsonKind kind) {
  return kind == JsonKind::number || kind == JsonKind::infinity || kind == JsonKind::boolean;
}

// Where one member of the body's top-level object stands in its text.
struct MemberSpan {
  size_t key_start;
  size_t value_end;
};

}  // namespace

DocumentBody& transform_2_to_3(DocumentBody& data_sample) {
  JsonScanner scanner(data_sample.json);
  std::string key;
  MemberSpan previous{0, 0}, found{0, 0};
  bool has_previous = false, has_found = false, remove = false;
  size_t following_key = std::string::npos;
  scanner.begin_object();
  while (true) {
    scanner.skip_whitespace();
    size_t key_start = scanner.position();
    // From the second member on the scanner stands at a comma, so the key starts at the next
    // quote.
    if (key_start < scanner.text().size() && scanner.text()[key_start] == ',')
      key_start = scanner.text().find('"', key_start + 1);
    if (!scanner.next_member(key)) break;
    if (has_found) {
      following_key = key_start;
      break;
    }
    JsonKind kind = scanner.skip_value();
    MemberSpan span{key_start, scanner.position()};
    if (key == "numValue") {
      has_found = true;
      found = span;
      remove = !usable_number(kind);
      if (!remove) break;
      continue;
    }
    previous = span;
    has_previous = true;
  }
  if (!has_found) throw RunFailure("A data sample has no field \"numValue\"");
  if (!remove) return data_sample;
  std::string& text = data_sample.json;
  // One comma must go with the member: {"a":1,"numValue":"x","b":2} loses the text up to "b",
  // {"a":1,"numValue":"x"} loses it from the end of a's value, and a lone member has no comma to
  // lose.
  if (following_key != std::string::npos) text.erase(found.key_start, following_key - found.key_start);
  else if (has_previous) text.erase(previous.value_end, found.value_end - previous.value_end);
  else text.erase(found.key_start, found.value_end - found.key_start);
  return data_sample;
}
