/*
 * Gathers what a run did and writes it as an indented JSON document once the run's body has ended.
 * RunReport's constructor checks the file's place and stores what is known at the start;
 * servers(), compared() and tally() add to it while run() executes the body; write() completes the
 * content and passes it to report_json. The helpers append to one shared writer, so the order of
 * their calls is the order of the fields. What is unknown is written as null, so the top-level
 * keys are the same in each report.
 */
#include "verify/run_report.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>

#include "client/url.h"
#include "interruption.h"
#include "migrate/lease_holder.h"
#include "program_identity.h"
#include "run_failure.h"

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Passing the length keeps a value whole even if it holds a NUL byte.
void text(Writer& out, const std::string& value) {
  out.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void field(Writer& out, const char* name, const std::string& value) {
  out.Key(name);
  text(out, value);
}

// An empty text is nothing known: null.
void optional_field(Writer& out, const char* name, const std::string& value) {
  out.Key(name);
  if (value.empty()) out.Null();
  else text(out, value);
}

// A count of 0 is a known value and is written as 0; only an absent one becomes null.
void optional_field(Writer& out, const char* name, std::optional<long long> value) {
  out.Key(name);
  if (value) out.Int64(*value);
  else out.Null();
}

const char* outcome_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::complete: return "complete";
    case RunOutcome::failed: return "failed";
    case RunOutcome::interrupted: return "interrupted";
  }
  return "";
}

// One server of the run: its URL, and what it told of itself (all empty
// when it was not reached).
void server(Writer& out, const char* side, const std::string& url, const ServerIdentity& identity) {
  out.Key(side);
  out.StartObject();
  field(out, "url", url);
  optional_field(out, "cluster_uuid", identity.cluster_uuid);
  optional_field(out, "cluster_name", identity.cluster_name);
  optional_field(out, "version", identity.version);
  out.EndObject();
}

// The sum goes out as text because its 128 bits fit no JSON integer this writer can produce.
void digest(Writer& out, const char* side, const std::optional<ContentDigest>& value) {
  out.Key(side);
  if (!value) {
    out.Null();
    return;
  }
  out.StartObject();
  out.Key("documents");
  out.Int64(value->count);
  field(out, "sum", digest_sum_text(*value));
  out.EndObject();
}

void content_digest(Writer& out, const IndexComparison& index) {
  out.Key("content_digest");
  // The source's digest decides for the pair: without it the whole field is null, while a missing
  // destination digest gives null just for that side.
  if (!index.source_digest) {
    out.Null();
    return;
  }
  out.StartObject();
  digest(out, "source", index.source_digest);
  digest(out, "destination", index.destination_digest);
  out.EndObject();
}

void signature(Writer& out, const IndexComparison& index) {
  out.Key("signature");
  if (index.recorded_signature.empty()) {
    out.Null();
    return;
  }
  out.StartObject();
  field(out, "recorded", index.recorded_signature);
  field(out, "current", index.current_signature);
  out.Key("unchanged");
  // Equality of the two texts is the whole test: "u/s1" against "u/s2" gives false.
  out.Bool(index.current_signature == index.recorded_signature);
  out.EndObject();
}

void compared_index(Writer& out, const IndexComparison& index) {
  out.StartObject();
  field(out, "source", index.source_name);
  field(out, "destination", index.destination_name);
  // An index that was not counted still holds a state and a source count from its defaults;
  // writing those would report a result nobody measured, so they become "not compared" and null.
  field(out, "state", index.counted ? state_text(index.state) : "not compared");
  optional_field(out, "source_count", index.counted ? std::optional(index.source_count) : std::nullopt);
  optional_field(out, "destination_count", index.destination_count);
  // Evidence backs a match, so an index that differs or was not compared gets null: the empty text
  // below selects it.
  bool ok = index.counted && index.state == IndexState::ok;
  optional_field(out, "evidence", ok ? evidence_text(index.evidence) : "");
  content_digest(out, index);
  signature(out, index);
  optional_field(out, "refusal", index.refusal);
  out.EndObject();
}

// What became of an index, once the run ended as it did.
const char* copy_outcome_text(const IndexCopy& copy, RunOutcome run) {
  switch (copy.outcome) {
    case CopyOutcome::skipped: return "skipped";
    case CopyOutcome::pending: return "not begun";
    // A copy still under way when the run ended takes its word from the run: "interrupted" after
    // an interruption, otherwise "failed".
    case CopyOutcome::under_way: return run == RunOutcome::interrupted ? "interrupted" : "failed";
    case CopyOutcome::copied: return copy.again ? "copied again" : "copied";
  }
  return "";
}

void copied_index(Writer& out, const IndexCopy& copy, RunOutcome run) {
  out.StartObject();
  field(out, "source", copy.source);
  field(out, "destination", copy.destination);
  field(out, "outcome", copy_outcome_text(copy, run));
  // The number of documents is given for a finished copy alone; an index skipped or left under way
  // gets null, whatever its documents field holds.
  optional_field(out, "documents", copy.outcome == CopyOutcome::copied ? std::optional(copy.documents) : std::nullopt);
  optional_field(out, "source_signature", copy.source_signature);
  out.EndObject();
}

void indices(Writer& out, const ReportContent& content) {
  out.Key("indices");
  out.StartArray();
  // Compared and copied entries share one array but have different fields. With neither list set,
  // the array is present and empty.
  if (content.compared)
    for (const auto& index : *content.compared) compared_index(out, index);
  if (content.copies)
    for (const auto& copy : *content.copies) copied_index(out, copy, content.outcome);
  out.EndArray();
}

}  // namespace

std::string digest_sum_text(const ContentDigest& digest) {
  // Two halves of 16 hex digits and the closing NUL make 33. The zero padding keeps the halves in
  // place: high 1 and low 0xabc give "00000000000000010000000000000abc". The casts match what %llx
  // expects.
  char buffer[33];
  std::snprintf(buffer, sizeof buffer, "%016llx%016llx", static_cast<unsigned long long>(digest.high),
                static_cast<unsigned long long>(digest.low));
  return buffer;
}

std::string report_json(const ReportContent& content) {
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  field(out, "tool", k_program_name);
  field(out, "version", k_program_version);
  field(out, "command", content.command);
  field(out, "arguments", content.arguments);
  field(out, "started", utc_text(content.started));
  field(out, "ended", utc_text(content.ended));
  field(out, "outcome", outcome_text(content.outcome));
  optional_field(out, "failure", content.failure);
  out.Key("exit_status");
  out.Int(content.exit_status);
  // Servers that were not checked are replaced by empty identities, so each side keeps its URL and
  // the rest of its fields become null.
  const CheckedServers servers = content.servers.value_or(CheckedServers{});
  server(out, "source", content.source_url, servers.source);
  server(out, "destination", content.destination_url, servers.destination);
  indices(out, content);
  out.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

namespace {

// A URL as the report keeps it: no credential, no trailing slash.
std::string reported_url(const std::string& url) {
  std::string kept = url_without_user_info(drop_user_info_in_host_urls(url));
  while (!kept.empty() && kept.back() == '/') kept.pop_back();
  return kept;
}

}  // namespace

RunReport::RunReport(const ReportedRun& run) {
  // Without a path m_file stays empty, which is what run() looks at to decide whether there is a
  // report at all.
  if (!run.path) return;
  // A place that is refused throws here, before the command's body can have run.
  m_file.emplace(*run.path);
  m_content.command = run.command;
  m_content.arguments = run.arguments;
  m_content.started = std::chrono::system_clock::now();
  m_content.source_url = reported_url(run.source_host);
  m_content.destination_url = reported_url(run.destination_host);
}

void RunReport::servers(const CheckedServers& servers) { m_content.servers = servers; }

void RunReport::run(const std::function<void()>& body) {
  if (!m_file) return body();
  // The exception is held back instead of passing through, so that the report can be written
  // first; the status and message are copied out for it.
  std::exception_ptr thrown;
  int status = 0;
  std::string failure;
  try {
    body();
  } catch (const RunFailure& run_failure) {
    thrown = std::current_exception();
    status = run_failure.exit_status;
    failure = run_failure.what();
  } catch (const std::exception& other) {
    thrown = std::current_exception();
    status = 1;
    failure = other.what();
  }
  // As the tool ends it: after Ctrl-C, whatever failed failed because of it.
  if (interruption::requested() && status != 130) {
    // This changes what the report says, not the exception held in thrown, which is rethrown as it
    // was caught.
    status = 130;
    failure = "Interrupted";
  }
  RunOutcome outcome = status == 130 ? RunOutcome::interrupted : thrown ? RunOutcome::failed : RunOutcome::complete;
  try {
    write(outcome, failure, status);
  } catch (const RunFailure& unwritten) {
    // The body's message comes first and the report's own failure follows on a new line. A body
    // that succeeded left status 0, which would read as success, so it becomes 1.
    throw RunFailure(failure.empty() ? unwritten.what() : failure + "\n" + unwritten.what(), status ? status : 1);
  }
  if (thrown) std::rethrow_exception(thrown);
}

void RunReport::write(RunOutcome outcome, const std::string& failure, int exit_status) {
  m_content.ended = std::chrono::system_clock::now();
  m_content.outcome = outcome;
  // A failure's message may quote a URL or an option, so passwords are masked before it enters the
  // report.
  m_content.failure = mask_passwords_in_text(failure);
  m_content.exit_status = exit_status;
  // The list and the tally are read through pointers at this moment, so they show how things stood
  // at the end; both must still be alive when run() finishes its body.
  if (m_compared) m_content.compared = *m_compared;
  if (m_tally) m_content.copies = m_tally->indices();
  m_file->write(report_json(m_content));
}
