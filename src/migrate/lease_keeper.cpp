#include "migrate/lease_keeper.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <utility>

#include "json_util.h"
#include "run_failure.h"

namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// Takers that keep meeting each other's writes give up after this many rounds.
constexpr int k_take_attempts = 5;

std::string seconds_text(std::chrono::seconds seconds) { return std::to_string(seconds.count()) + " s"; }

std::string held_message(const ElasticClient& es, const LeaseHolder& holder) {
  return "Another migration holds the destination " + es.shown_host + ": " + holder_description(holder) +
         "; its lease runs until " + readable_utc(holder.expires) +
         " unless renewed. Nothing was changed. Wait for that migration to end, or resume it from its own directory "
         "on its own host; a lease that is not renewed lapses " +
         seconds_text(LeaseKeeper::k_duration) + " after its last renewal.";
}

void refuse_if_held(const ElasticClient& es, const LeaseHolder& found, const LeaseHolder& me,
                    system_clock::time_point now, const ProcessLookup& processes) {
  if (step_for(found, me, now, processes) == LeaseStep::refuse) throw RunFailure(held_message(es, found));
}

// Each name once, in a fixed order: two runs that share names take them in
// the same order.
std::vector<LeasedName> leased_names(std::vector<LeasedName> names) {
  auto by_name = [](const LeasedName& a, const LeasedName& b) { return a.name < b.name; };
  auto same_name = [](const LeasedName& a, const LeasedName& b) { return a.name == b.name; };
  std::stable_sort(names.begin(), names.end(), by_name);
  names.erase(std::unique(names.begin(), names.end(), same_name), names.end());
  return names;
}

// The runs other than `me` whose lease names overlap one of `names`: the
// lease of a family is a document of its exact name, so that a run on a
// family that holds another's indices would not meet it by its id. Every
// document is read, after a refresh: two runs that start together each
// write theirs before reading, so the later reader sees the other.
void refuse_overlapping(ElasticClient& es, const LeaseHolder& me, const std::vector<LeasedName>& names,
                        system_clock::time_point now, const ProcessLookup& processes) {
  refresh(es, LeaseKeeper::k_index);
  std::optional<LeaseHolder> overlapping;
  scan_v3(es, LeaseKeeper::k_index, [&](const Hit& hit) {
    rapidjson::Document source;
    std::string error;
    if (overlapping || !parse_json(std::string(hit.source), source, error)) return;
    LeaseHolder found = read_lease_document(source);
    if (found.run == me.run || step_for(found, me, now, processes) == LeaseStep::take_over) return;
    LeasedName theirs = read_leased_name(source);
    for (const auto& name : names)
      if (names_overlap(name, theirs)) overlapping = found;
  });
  if (overlapping) throw RunFailure(held_message(es, *overlapping));
}

// A closed lease index holds every migration out, its dry runs too, with
// nothing but the server's error type to go on.
template <typename Action>
void explaining_a_closed_index(const ElasticClient& es, Action action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    if (std::string(failure.what()).find("index_closed_exception") == std::string::npos) throw;
    throw RunFailure(std::string(failure.what()) + "\nThe index " + LeaseKeeper::k_index + " on the destination " +
                         es.shown_host +
                         " is where migrations keep their leases, and it is closed: no migration can start while it "
                         "is. Open it again (POST /" +
                         LeaseKeeper::k_index + "/_open), then run the same command again.",
                     failure.exit_status);
  }
}

rapidjson::Document parsed(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  return document;
}

// The settings a lease index is made with that can be set again in place.
constexpr const char* k_fixable_settings = R"({"index.hidden":true,"index.auto_expand_replicas":"0-1"})";

std::string setting_text(const rapidjson::Value& settings, const char* name) {
  if (!settings.IsObject()) return "";
  auto member = settings.FindMember(name);
  return member != settings.MemberEnd() && member->value.IsString() ? member->value.GetString() : "";
}

// What about the lease index is not as this tool makes it, among what can be
// set in place; empty when nothing is.
std::string lease_index_faults(ElasticClient& es) {
  rapidjson::Document answer = get_settings(es, LeaseKeeper::k_index);
  const rapidjson::Value* settings = &answer;
  for (const char* step : {LeaseKeeper::k_index, "settings", "index"}) {
    auto member = settings->IsObject() ? settings->FindMember(step) : settings->MemberEnd();
    if (!settings->IsObject() || member == settings->MemberEnd()) return "";
    settings = &member->value;
  }
  std::string faults;
  if (setting_text(*settings, "hidden") != "true") faults += "not hidden";
  if (setting_text(*settings, "auto_expand_replicas") != "0-1")
    faults += std::string(faults.empty() ? "" : ", ") + "replicas not auto-expanded 0-1";
  return faults;
}

}  // namespace

// An index made by a lease write that met no lease index (Elasticsearch
// creates one for any write, conditional or not) is an ordinary one: a
// replica a single node never assigns, shown by every listing. It is set
// right in place rather than deleted and made anew: another run may be
// taking its lease in it at this very moment, and a deletion would lose that
// lease without either run noticing. Its shard count and mapping cannot
// change in place and do the lease no harm.
void repair_lease_index(ElasticClient& es) {
  std::string faults = lease_index_faults(es);
  if (faults.empty()) return;
  put_settings(es, LeaseKeeper::k_index, parsed(k_fixable_settings));
  std::cerr << "The index " << LeaseKeeper::k_index << " on the destination " << es.shown_host
            << " was not as this tool makes it (" << faults << "): its settings were set right in place." << std::endl;
}

// The steady clock stands still while the machine sleeps, and a lease
// trusted by it would outlive, after a night's sleep, the expiry that every
// other run reads by the wall clock.
LeaseClock machine_clock() {
  auto since_boot = [] {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return steady_clock::now();
    return steady_clock::time_point(std::chrono::duration_cast<steady_clock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  };
  return {since_boot, [] { return system_clock::now(); }};
}

LeaseKeeper::LeaseKeeper(ElasticClient& es, LeaseHolder me, const std::vector<LeasedName>& names, LeaseClock clock,
                         ProcessLookup processes)
    : m_es(es), m_me(std::move(me)), m_clock(std::move(clock)), m_processes(std::move(processes)) {
  for (const auto& name : leased_names(names)) m_documents.push_back({name, lease_document_id(name.name), {}});
  explaining_a_closed_index(m_es, [this] { take(); });
}

void LeaseKeeper::check_free(ElasticClient& es, const LeaseHolder& me, const std::vector<LeasedName>& names,
                             const ProcessLookup& processes) {
  explaining_a_closed_index(es, [&] {
    for (const auto& name : leased_names(names))
      if (auto found = get_document(es, {k_index, lease_document_id(name.name)}))
        refuse_if_held(es, read_lease_document(found->source), me, system_clock::now(), processes);
    if (!names.empty() && index_exists(es, k_index)) refuse_overlapping(es, me, names, system_clock::now(), processes);
  });
}

void LeaseKeeper::check() const {
  if (m_lost.load()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    throw RunFailure(m_lost_message);
  }
  if (m_paused_out.load()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    throw RunFailure(paused_message());
  }
  if (m_clock.steady().time_since_epoch().count() <= m_trusted_until.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string last = m_last_failure.empty() ? "" : " (last attempt: " + m_last_failure + ")";
  throw RunFailure("This run could not renew its lease on the destination " + m_es.shown_host + " for " +
                   seconds_text(k_duration - k_clock_margin) + last +
                   ": another migration may take the destination over, so this run stops here and records nothing "
                   "more. Run the same command again to resume.");
}

// The lease's index is hidden, so that no wildcard listing of the
// historian's indices shows it, and small.
void LeaseKeeper::make_index() {
  if (index_exists(m_es, k_index)) {
    repair_lease_index(m_es);
    return;
  }
  rapidjson::Document settings = parsed(R"({"index.hidden":true,"number_of_shards":1,"auto_expand_replicas":"0-1"})");
  rapidjson::Document mappings = parsed(R"({"dynamic":false})");
  rapidjson::Document no_aliases = parsed("{}");
  try {
    create_index(m_es, k_index, mappings, no_aliases, settings);
  } catch (const RunFailure&) {
    if (!index_exists(m_es, k_index)) throw;  // else another run made it meanwhile
  }
}

// All or none: a run refused on one name gives back those it took before.
void LeaseKeeper::take() {
  make_index();
  auto sent = m_clock.steady();
  m_me.expires = utc_text(m_clock.wall() + k_duration);
  auto taken = m_documents.begin();
  try {
    for (; taken != m_documents.end(); ++taken) take_one(*taken);
    refuse_overlaps();
  } catch (const std::exception&) {
    for (auto given = m_documents.begin(); given != taken; ++given) {
      try {
        give_back(*given);
      } catch (const std::exception&) {
        // It lapses by itself; the refusal is what the operator needs.
      }
    }
    throw;
  }
  hold(sent);
  m_beat_ended.store(m_clock.steady().time_since_epoch().count());
}

void LeaseKeeper::refuse_overlaps() const {
  std::vector<LeasedName> names;
  for (const auto& document : m_documents) names.push_back(document.name);
  refuse_overlapping(m_es, m_me, names, m_clock.wall(), m_processes);
}

void LeaseKeeper::take_one(Document& document) {
  std::string text = lease_document(m_me, document.name);
  for (int attempt = 0; attempt < k_take_attempts; ++attempt) {
    std::optional<DocumentVersion> taken = create_document(m_es, {k_index, document.id}, text);
    if (!taken) {
      auto found = get_document(m_es, {k_index, document.id});
      if (!found) continue;  // given back meanwhile
      refuse_if_held(m_es, read_lease_document(found->source), m_me, m_clock.wall(), m_processes);
      // Only the version judged lapsed is taken over: one renewed since
      // makes the write fail, and the next round reads it anew.
      taken = replace_document(m_es, {k_index, document.id}, text, found->version);
    }
    if (taken) {
      document.version = *taken;
      return;
    }
  }
  throw RunFailure("Could not take the lease on the destination " + m_es.shown_host +
                   ": other runs kept changing it. Nothing was changed.");
}

void LeaseKeeper::hold(steady_clock::time_point sent) {
  m_trusted_until.store((sent + k_duration - k_clock_margin).time_since_epoch().count());
}

// The lease is trusted for longer only when every document was written anew
// in this round, and from when the round began: a renewal that took long
// must not stretch the lease past what the other runs read.
bool LeaseKeeper::renew() {
  notice_a_pause(m_clock.steady());
  m_renewing.store(true);
  bool held = renew_all();
  m_beat_ended.store(m_clock.steady().time_since_epoch().count());
  m_renewing.store(false);
  return held;
}

// A heartbeat overdue by more than the slack was not let run, and neither was
// the rest of the process: once such a pause has outlasted the lease, another
// run may have taken the destination over meanwhile, and this one stops
// rather than write after its lapse, even should its lease be renewed again
// (which keeps other runs out while it winds down). A renewal under way is
// not counted: a slow answer is no pause.
void LeaseKeeper::notice_a_pause(steady_clock::time_point now) {
  if (m_renewing.load() || m_paused_out.load()) return;
  auto overdue = now - steady_clock::time_point(steady_clock::duration(m_beat_ended.load())) - k_beat;
  if (overdue <= k_pause_slack || now.time_since_epoch().count() <= m_trusted_until.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pause = std::chrono::duration_cast<std::chrono::seconds>(overdue);
  m_paused_out.store(true);
}

std::optional<std::string> LeaseKeeper::pause_that_lapsed() {
  notice_a_pause(m_clock.steady());
  if (!m_paused_out.load()) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  return paused_message();
}

std::string LeaseKeeper::paused_message() const {
  return "This run was paused for " + seconds_text(m_pause) +
         " (stopped, or its machine asleep), longer than its lease on the destination " + m_es.shown_host +
         " holds without renewal (" + seconds_text(k_duration - k_clock_margin) +
         "): the lease lapsed, and another migration may have taken the destination over, so this run stops here and "
         "records nothing more. Run the same command again to resume.";
}

bool LeaseKeeper::renew_all() {
  try {
    auto sent = m_clock.steady();
    m_me.expires = utc_text(m_clock.wall() + k_duration);
    bool all_renewed = true;
    for (auto& document : m_documents) {
      Renewal renewal = renew_one(document);
      if (renewal == Renewal::lost) return false;
      all_renewed = all_renewed && renewal == Renewal::renewed;
    }
    if (all_renewed) hold(sent);
    return true;
  } catch (const std::exception& failure) {
    // The destination did not answer: tried again at the next beat, while
    // check() stops the run once the lease it holds runs out.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last_failure = failure.what();
    return true;
  }
}

LeaseKeeper::Renewal LeaseKeeper::renew_one(Document& document) {
  if (auto renewed =
          replace_document(m_es, {k_index, document.id}, lease_document(m_me, document.name), document.version)) {
    document.version = *renewed;
    return Renewal::renewed;
  }
  // Written since by someone: this run too, when the answer to a renewal
  // that went through was lost. Its expiry is not known here, so the lease
  // is trusted no longer until the next beat renews it.
  auto found = get_document(m_es, {k_index, document.id});
  if (found && read_lease_document(found->source).run == m_me.run) {
    document.version = found->version;
    return Renewal::next_beat;
  }
  if (!found) set_right_a_remade_index();
  lose(found);
  return Renewal::lost;
}

// The lease index deleted under this run: the renewal's own write made it
// anew, an ordinary index, which is set right before the run stops.
void LeaseKeeper::set_right_a_remade_index() {
  try {
    if (index_exists(m_es, k_index)) repair_lease_index(m_es);
  } catch (const std::exception&) {
    // The next run sets it right when it takes its lease.
  }
}

void LeaseKeeper::lose(const std::optional<StoredDocument>& found) {
  std::string now_held = found ? "its lease now names " + holder_description(read_lease_document(found->source))
                               : "this run's lease was removed";
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lost_message = "Another migration took over the destination " + m_es.shown_host + " (" + now_held +
                   "): this run stops here and records nothing more. Once that migration has ended, run the same "
                   "command again to resume.";
  m_lost.store(true);
}

// Only while it is still this run's: a document another run took over stays.
void LeaseKeeper::give_back(const Document& document) {
  if (delete_document(m_es, {k_index, document.id}, document.version)) return;
  // A renewal whose answer was lost left another version of this run's own lease.
  auto found = get_document(m_es, {k_index, document.id});
  if (found && read_lease_document(found->source).run == m_me.run)
    delete_document(m_es, {k_index, document.id}, found->version);
}

void LeaseKeeper::release() {
  std::string failed;
  for (const auto& document : m_documents) {
    try {
      give_back(document);
    } catch (const std::exception& failure) {
      if (failed.empty()) failed = failure.what();
    }
  }
  if (failed.empty()) return;
  std::cerr << "The lease on the destination " << m_es.shown_host << " could not be given back (" << failed
            << "): it lapses " << seconds_text(k_duration)
            << " after its last renewal, and once this process has ended, a run on this host takes it over at once."
            << std::endl;
}
