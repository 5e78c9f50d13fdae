/*
 * Turns a run's identity into the JSON text of a lease and back, and decides whether a lease found
 * held may be taken over. this_run() leaves the expiry empty; the lease's writer sets it before
 * lease_document() renders the holder, and read_lease_document() yields the holder that step_for()
 * compares with the current run. Times travel as UTC text in one fixed format, which utc_text()
 * and parse_utc_text() must share.
 */
#include "migrate/lease_holder.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "json_util.h"

namespace {

std::string host_name() {
  // The array starts zeroed and gethostname is given one byte less, so a name cut off at the limit
  // still ends in a zero byte.
  char name[HOST_NAME_MAX + 1] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "(unknown host)";
  return name;
}

// 128 random bits: two runs never draw the same token.
std::string run_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    token += part;
  }
  return token;
}

std::string text_of(const rapidjson::Value& source, const char* name) {
  auto member = source.FindMember(name);
  return member != source.MemberEnd() && member->value.IsString() ? member->value.GetString() : "";
}

// A number stored as text, such as "12", counts as missing and gives 0, which holder_description()
// shows as unknown.
long long whole_of(const rapidjson::Value& source, const char* name) {
  auto member = source.FindMember(name);
  return member != source.MemberEnd() && member->value.IsInt64() ? member->value.GetInt64() : 0;
}

std::string or_unknown(const std::string& text) { return text.empty() ? "(unknown)" : text; }

std::string formatted_utc(std::chrono::system_clock::time_point at, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

}  // namespace

LeaseHolder this_run() {
  return {run_token(),
          host_name(),
          std::filesystem::current_path().string(),
          static_cast<long long>(getpid()),
          utc_text(std::chrono::system_clock::now()),
          {}};
}

std::string lease_document_id(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The unsigned byte keeps values above 0x7f from being sign-extended into the upper bits of the
  // hash; the product wraps modulo 2^64, as FNV-1a expects.
  for (unsigned char byte : name) hash = (hash ^ byte) * 0x100000001b3ULL;
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return id;
}

bool names_overlap(const LeasedName& a, const LeasedName& b) {
  auto ends_with = [](const std::string& name, const LeasedName& family) {
    // The length test comes first because the subtraction below would wrap for a shorter name.
    // With "plant.edge.morvane" (18 characters) and the family "edge.morvane" (12), the comparison
    // starts at position 6 and matches.
    return family.family && name.size() >= family.name.size() &&
           name.compare(name.size() - family.name.size(), family.name.size(), family.name) == 0;
  };
  return a.name == b.name || ends_with(a.name, b) || ends_with(b.name, a);
}

LeasedName read_leased_name(const rapidjson::Value& source) {
  // FindMember needs an object. The default returned otherwise is a family with an empty name,
  // which names_overlap() finds at the end of every name.
  if (!source.IsObject()) return {};
  auto family = source.FindMember("family");
  return {text_of(source, "name"), family == source.MemberEnd() || !family->value.IsBool() || family->value.GetBool()};
}

std::string lease_document(const LeaseHolder& holder, const LeasedName& name) {
  return "{\"name\":" + json_quote(name.name) + ",\"family\":" + (name.family ? "true" : "false") +
         ",\"run\":" + json_quote(holder.run) + ",\"host\":" + json_quote(holder.host) +
         ",\"directory\":" + json_quote(holder.directory) + ",\"process\":" + std::to_string(holder.process) +
         ",\"started\":" + json_quote(holder.started) + ",\"expires\":" + json_quote(holder.expires) + "}";
}

LeaseHolder read_lease_document(const rapidjson::Value& source) {
  if (!source.IsObject()) return {};
  return {text_of(source, "run"),      text_of(source, "host"),    text_of(source, "directory"),
          whole_of(source, "process"), text_of(source, "started"), text_of(source, "expires")};
}

LeaseStep step_for(const LeaseHolder& found, const LeaseHolder& me, std::chrono::system_clock::time_point now) {
  // Tested before the expiry, so a run started again in its directory need not wait for the old
  // lease to lapse. A lease that names no host never matches here, even if its directory does.
  if (!found.host.empty() && found.host == me.host && found.directory == me.directory) return LeaseStep::take_over;
  auto expires = parse_utc_text(found.expires);
  // A lease whose expiry nobody can read would otherwise hold the
  // destination for ever; its holder, if alive, notices at its next renewal.
  if (!expires || *expires < now) return LeaseStep::take_over;
  return LeaseStep::refuse;
}

std::string holder_description(const LeaseHolder& holder) {
  return "process " + (holder.process > 0 ? std::to_string(holder.process) : "(unknown)") + " on host " +
         or_unknown(holder.host) + ", in directory " + or_unknown(holder.directory) + ", started " +
         or_unknown(readable_utc(holder.started));
}

std::string utc_text(std::chrono::system_clock::time_point at) { return formatted_utc(at, "%Y-%m-%dT%H:%M:%SZ"); }

std::optional<std::chrono::system_clock::time_point> parse_utc_text(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime stops after the Z, so whatever is left over, even a single space, rejects the text.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

std::string readable_utc(const std::string& text) {
  auto at = parse_utc_text(text);
  return at ? formatted_utc(*at, "%Y-%m-%d %H:%M:%S UTC") : text;
}
