#include "migrate/lease_keeper.h"

#include <algorithm>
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
                    system_clock::time_point now) {
  if (step_for(found, me, now) == LeaseStep::refuse) throw RunFailure(held_message(es, found));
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
                        system_clock::time_point now) {
  refresh(es, LeaseKeeper::k_index);
  std::optional<LeaseHolder> overlapping;
  scan_v3(es, LeaseKeeper::k_index, [&](const Hit& hit) {
    rapidjson::Document source;
    std::string error;
    if (overlapping || !parse_json(std::string(hit.source), source, error)) return;
    LeaseHolder found = read_lease_document(source);
    if (found.run == me.run || step_for(found, me, now) == LeaseStep::take_over) return;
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

}  // namespace

LeaseClock machine_clock() {
  return {[] { return steady_clock::now(); }, [] { return system_clock::now(); }};
}

LeaseKeeper::LeaseKeeper(ElasticClient& es, LeaseHolder me, const std::vector<LeasedName>& names, LeaseClock clock)
    : m_es(es), m_me(std::move(me)), m_clock(std::move(clock)) {
  for (const auto& name : leased_names(names)) m_documents.push_back({name, lease_document_id(name.name), {}});
  explaining_a_closed_index(m_es, [this] { take(); });
}

void LeaseKeeper::check_free(ElasticClient& es, const LeaseHolder& me, const std::vector<LeasedName>& names) {
  explaining_a_closed_index(es, [&] {
    for (const auto& name : leased_names(names))
      if (auto found = get_document(es, {k_index, lease_document_id(name.name)}))
        refuse_if_held(es, read_lease_document(found->source), me, system_clock::now());
    if (!names.empty() && index_exists(es, k_index)) refuse_overlapping(es, me, names, system_clock::now());
  });
}

void LeaseKeeper::check() const {
  if (m_lost.load()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    throw RunFailure(m_lost_message);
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
  if (index_exists(m_es, k_index)) return;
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
}

void LeaseKeeper::refuse_overlaps() const {
  std::vector<LeasedName> names;
  for (const auto& document : m_documents) names.push_back(document.name);
  refuse_overlapping(m_es, m_me, names, m_clock.wall());
}

void LeaseKeeper::take_one(Document& document) {
  std::string text = lease_document(m_me, document.name);
  for (int attempt = 0; attempt < k_take_attempts; ++attempt) {
    std::optional<DocumentVersion> taken = create_document(m_es, {k_index, document.id}, text);
    if (!taken) {
      auto found = get_document(m_es, {k_index, document.id});
      if (!found) continue;  // given back meanwhile
      refuse_if_held(m_es, read_lease_document(found->source), m_me, m_clock.wall());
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
  lose(found);
  return Renewal::lost;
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
            << " after its last renewal, and a run from this directory takes it over at once." << std::endl;
}
