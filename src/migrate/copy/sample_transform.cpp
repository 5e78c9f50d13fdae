#include "migrate/copy/sample_transform.h"

#include <cstring>
#include <optional>
#include <utility>

#include "client/json_scan.h"
#include "run_failure.h"

DocumentBody& no_transform(DocumentBody& body) { return body; }

const std::string& no_transform(const std::string& index_name) { return index_name; }

namespace {

bool usable_number(JsonKind kind) {
  return kind == JsonKind::number || kind == JsonKind::infinity || kind == JsonKind::boolean;
}

// Where a member's name starts: after the white space, comments and the
// comma that separate it from the member before.
size_t member_start(JsonScanner& scanner) {
  scanner.skip_whitespace();
  size_t start = scanner.position();
  if (start < scanner.text().size() && scanner.text()[start] == ',') start = skip_blank(scanner.text(), start + 1);
  return start;
}

// A "numValue" member seen in the body, and what its removal must take with
// it so that the object stays valid.
struct NumValueMember {
  size_t key_start;
  size_t value_end;
  size_t previous_end;  // end of the member before it
  bool after_kept;      // a member that stays precedes it
  size_t next_key = std::string::npos;
  bool usable;
};

// The text a member's removal takes: the separator before it when a kept
// member precedes, else the one after it.
std::pair<size_t, size_t> removal(const NumValueMember& member) {
  if (member.after_kept) return {member.previous_end, member.value_end};
  return {member.key_start, member.next_key == std::string::npos ? member.value_end : member.next_key};
}

// Removes text ranges, given in increasing order, by moving the kept text
// toward the start as the scan passes it: bytes not yet scanned are never
// touched, and the body is not copied.
class Compaction {
 public:
  explicit Compaction(std::string& text) : m_text(text) {}
  void drop(std::pair<size_t, size_t> range) {
    size_t kept = range.first - m_read;
    if (m_write != m_read && kept > 0) std::memmove(m_text.data() + m_write, m_text.data() + m_read, kept);
    m_write += kept;
    m_read = range.second;
  }
  void finish() {
    if (m_read == 0) return;
    drop({m_text.size(), m_text.size()});
    m_text.resize(m_write);
  }

 private:
  std::string& m_text;
  size_t m_read = 0;
  size_t m_write = 0;
};

}  // namespace

// JSON readers keep the last of repeated members, and the destination refuses
// repeats: every "numValue" but the last goes, and the last follows the rule.
DocumentBody& transform_2_to_3(DocumentBody& data_sample) {
  JsonScanner scanner(data_sample.json);
  Compaction compaction(data_sample.json);
  std::string key;
  std::optional<NumValueMember> last;
  bool kept_before = false;
  size_t previous_end = 0;
  scanner.begin_object();
  while (true) {
    size_t key_start = member_start(scanner);
    if (!scanner.next_member(key)) break;
    if (last && last->next_key == std::string::npos) last->next_key = key_start;
    JsonKind kind = scanner.skip_value();
    if (key == "numValue") {
      if (last) compaction.drop(removal(*last));
      last = NumValueMember{key_start,   scanner.position(), previous_end,
                            kept_before, std::string::npos,  usable_number(kind)};
    } else {
      kept_before = true;
    }
    previous_end = scanner.position();
  }
  if (!last) throw RunFailure("A data sample has no field \"numValue\"");
  if (!last->usable) compaction.drop(removal(*last));
  compaction.finish();
  return data_sample;
}
