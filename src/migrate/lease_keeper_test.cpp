/*
 * Drives LeaseKeeper against a scripted destination and a clock the test moves by hand, so that
 * renewals, lapses and takeovers play out without a server or a wait. A test lists the requests it
 * expects with their answers, takes a lease through ScriptedLease, moves the clock, and then looks
 * at what renew(), check() or pause_that_lapsed() says and at the paths that were sent. Versions
 * tie the steps together: the number one answer gives is the number the next conditional write has
 * to carry. Where a lease is taken, the take happens at 1000 s on the steady clock, which is
 * 13:46:11 on the wall clock.
 */
#include "migrate/lease_keeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "run_failure.h"
#include "testing/failure_of.h"
#include "testing/scripted_transport.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// The constants of this file build on each other during static initialization, which follows their
// order here: k_doc reads k_name, and k_free_take reads k_doc and k_as_made. Moved above what it
// reads, a constant would be built from a string not yet constructed.
const std::string k_name = "plant.edge.morvane";
const std::string k_doc = "/.morvane_tool_lease/_doc/" + lease_document_id(k_name);
// The moment the expiries in the cases are judged against: a lease until 13:46:12 is still live by
// one second, one until 13:46:10 has lapsed by one. It must stay a text parse_utc_text can read,
// since the result is dereferenced unchecked.
const char* k_taken_at = "2026-12-15T13:46:11Z";

// Time as the test moves it: a minute passes in a statement.
struct TestClock {
  steady_clock::time_point steady{seconds(1000)};
  system_clock::time_point wall = *parse_utc_text(k_taken_at);
  // Both functions hold `this` and read the time when called, so a keeper made before pass() sees
  // the moved clock. The TestClock must therefore outlive the keeper and not be moved to another
  // address.
  LeaseClock clock() {
    return {[this] { return steady; }, [this] { return wall; }};
  }
  // Both clocks advance by the same span, since a keeper measures its own trust on the steady one
  // and other runs' expiries on the wall one. Moving only one would make the two judgements
  // disagree.
  void pass(seconds span) {
    steady += span;
    wall += span;
  }
};

// A holder on host plant7 in /srv/migration, with neither a process start (0) nor a boot. The host
// and directory are what the cases of a holder on this host compare with.
LeaseHolder run_named(const std::string& run, const std::string& expires) {
  return {run, "plant7", "/srv/migration", 4242, "2026-12-15T13:40:00Z", expires, 0, ""};
}

const LeaseHolder k_me = run_named("mine", "");

// Only the two members, without braces, so that it fits both a bare write answer and a GET answer
// with more members.
std::string version(long long seq_no, long long term = 1) {
  return "\"_seq_no\":" + std::to_string(seq_no) + ",\"_primary_term\":" + std::to_string(term);
}

// The answer to a write. The keeper's next conditional write has to name this version: after
// written(1) comes a PUT with if_seq_no=1&if_primary_term=1.
std::string written(long long seq_no, long long term = 1) { return "{" + version(seq_no, term) + "}"; }

// A GET answer: the lease of `name` as `holder` wrote it, at that version.
std::string stored(const LeaseHolder& holder, long long seq_no, long long term = 1) {
  // The source goes through lease_document(), as a keeper's own writes would be read back, so the
  // cases do not depend on a hand-written document layout.
  return "{\"found\":true," + version(seq_no, term) + ",\"_source\":" + lease_document(holder, {k_name}) + "}";
}

// Held on another host, at sequence number 7 in term 2. This run's own documents are in term 1, so
// a takeover that sent the wrong version would show in the path, which has to be that of k_over7.
std::string other_run(const char* expires) {
  return stored({"theirs", "plant9", "/srv/other", 77, "2026-12-15T13:00:00Z", expires, 5150, "b1"}, 7, 2);
}

// The lease document of another live run on `name`.
std::string overlapping(const std::string& name, bool family, const char* expires) {
  // Only the source, without a version: such a lease is met in a search page and refuses the run,
  // but is not written to.
  return lease_document({"theirs", "plant9", "/srv/other", 77, "2026-12-15T13:00:00Z", expires, 5150, "b1"},
                        {name, family});
}

// Keeps the order of the parts, which has to be the order in which the keeper sends the requests.
std::vector<ScriptedStep> joined(std::vector<std::vector<ScriptedStep>> parts) {
  std::vector<ScriptedStep> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A scroll page of the lease index with these lease documents.
std::string page_of(const std::vector<std::string>& sources) {
  // With no sources the hits are an empty array, which is how a scroll says it has ended. The hits
  // share one id, so leases differ here by their sources alone.
  std::string hits;
  for (const auto& source : sources) hits += (hits.empty() ? "" : ",") + ("{\"_id\":\"x\",\"_source\":" + source + "}");
  return R"({"_scroll_id":"s1","timed_out":false,"_shards":{"total":1,"successful":1,"failed":0},"hits":{"hits":[)" +
         hits + "]}}";
}

// The lease index read whole once the names are taken, holding these lease
// documents besides this run's.
std::vector<ScriptedStep> read_whole(const std::vector<std::string>& sources) {
  // A first page with hits is followed by one more scroll request, answered empty; an empty first
  // page ends the read at once. The scroll is deleted in both cases. This comes after the names
  // are taken, so that of two overlapping runs starting together at least the later reader sees
  // the other's lease.
  std::vector<ScriptedStep> steps = {{"POST /.morvane_tool_lease/_refresh", 200, "{}"},
                                     {"GET /.morvane_tool_lease/_stats", 404, "{}"},
                                     {"POST /.morvane_tool_lease/_search?size=1", 200, R"({"hits":{"hits":[]}})"},
                                     {"POST /.morvane_tool_lease/_search?scroll=", 200, page_of(sources)}};
  if (!sources.empty()) steps.push_back({"POST /_search/scroll", 200, page_of({})});
  steps.push_back({"DELETE /_search/scroll", 200, "{}"});
  return steps;
}

std::string settings_answer(const char* index_settings) {
  return std::string(R"({".morvane_tool_lease":{"settings":{"index":)") + index_settings + "}}}";
}

// The values are strings, as the destination answers settings. The repair goes by the first two;
// the shard count is there as in a real answer, and a case below leaves it out without a
// complaint.
const char* k_made_settings = R"({"hidden":"true","auto_expand_replicas":"0-1","number_of_shards":"1"})";
const ScriptedStep k_as_made{"GET /.morvane_tool_lease/_settings", 200, settings_answer(k_made_settings)};

// The lease index exists and nobody holds the name: taken at version 0.
const std::vector<ScriptedStep> k_free_take =
    joined({{{"HEAD /.morvane_tool_lease", 200, ""}, k_as_made, {"PUT " + k_doc + "?op_type=create", 201, written(0)}},
            read_whole({})});

// Holds everything a keeper refers to: the client by reference and the clock through its
// functions. Declare it before the keeper, so that it is destroyed after it.
struct ScriptedLease {
  explicit ScriptedLease(std::vector<ScriptedStep> script) {
    HttpSettings settings;
    // One replay after a request without an answer, so a silent destination takes two scripted
    // steps for each renewal.
    settings.max_retries = 1;
    auto owned = std::make_unique<ScriptedTransport>(std::move(script), settings);
    // The client takes ownership of the transport in the next statement. This pointer is kept to
    // read the sent requests afterwards and is valid as long as `es` lives.
    transport = owned.get();
    es = std::make_unique<ElasticClient>(ElasticClient{3, "http://es:9200", {}, std::move(owned), {}, {}});
  }
  // Each name is leased as a family (true), which decides what counts as an overlap. LeaseKeeper
  // declares no destructor, so dropping the result sends nothing; that is why scripts of
  // successful takes end without a DELETE.
  std::unique_ptr<LeaseKeeper> take(const std::vector<std::string>& names = {k_name}) {
    std::vector<LeasedName> leased;
    leased.reserve(names.size());
    for (const auto& name : names) leased.push_back({name, true});
    return std::make_unique<LeaseKeeper>(*es, k_me, leased, clock.clock());
  }
  // Every path sent that starts with `prefix`, in order.
  std::vector<std::string> sent(const std::string& prefix) const {
    std::vector<std::string> paths;
    // A prefix of k_doc also finds the paths with a query after it, such as ?op_type=create and
    // ?if_seq_no=7.
    for (const auto& request : transport->sent())
      if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path);
    return paths;
  }
  TestClock clock;
  ScriptedTransport* transport;
  std::unique_ptr<ElasticClient> es;
};

// ---- renewal ----------------------------------------------------------------

struct RenewalCase {
  const char* what;
  std::vector<ScriptedStep> renewal;  // what the destination answers at the first beat
  bool held;                          // renew() says the heartbeat goes on
  // check() at 5 s past the beat plus this many seconds: empty when it passes.
  std::vector<std::pair<int, const char*>> checks;
  long long next_seq_no;  // the version the next renewal is conditioned on; -1: none follows
};

void PrintTo(const RenewalCase& c, std::ostream* out) { *out << c.what; }

class LeaseRenewal : public testing::TestWithParam<RenewalCase> {};

TEST_P(LeaseRenewal, RenewsOrSaysWhyTheRunMustStop) {
  // The take is at 1000 s and the beat at 1005 s. A renewal that counts moves the end of trust
  // from 1050 s to 1055 s, which is what the times in the table tell apart.
  const RenewalCase& c = GetParam();
  std::vector<ScriptedStep> next;
  if (c.next_seq_no >= 0)
    next = {{"PUT " + k_doc + "?if_seq_no=" + std::to_string(c.next_seq_no) + "&if_primary_term=1", 200,
             written(c.next_seq_no + 1)}};
  ScriptedLease lease(joined({k_free_take, c.renewal, next}));
  auto keeper = lease.take();
  lease.clock.pass(seconds(5));
  EXPECT_EQ(keeper->renew(), c.held);
  seconds passed(0);
  for (const auto& [at, expected] : c.checks) {
    // The times count from the beat, so only the difference is passed: 44, 50, 51 move the clock
    // by 44, 6 and 1 seconds. They must not decrease within a case; an equal time checks again at
    // the same instant.
    lease.clock.pass(seconds(at) - passed);
    passed = seconds(at);
    std::string failure = failure_of([&] { keeper->check(); });
    if (*expected == '\0') {
      EXPECT_EQ(failure, "") << "at " << at << " s";
    } else {
      EXPECT_NE(failure.find(expected), std::string::npos) << "at " << at << " s: " << failure;
    }
  }
  // Trust may have run out by now, yet renew() still writes and returns true, since false is kept
  // for a lease that is lost. What counts is the version it writes on: 1 after a renewal that went
  // through, 0 after one that did not.
  if (c.next_seq_no >= 0) {
    EXPECT_TRUE(keeper->renew());
  }
}

const std::string k_renew0 = "PUT " + k_doc + "?if_seq_no=0&if_primary_term=1";
// The 50 s are the 60 s a lease lasts less the 10 s margin for clocks that disagree.
const char* k_could_not_renew = "This run could not renew its lease on the destination http://es:9200 for 50 s";
const char* k_taken_over = "Another migration took over the destination http://es:9200";

// A 409 alone does not settle whether the lease is lost: the keeper reads the document, goes on if
// it names this run, and stops if it names another or is gone. A missing answer or an error of the
// index leaves the lease held until the last good renewal runs out, 45 s after the beat, and the
// next renewal uses the old version.
INSTANTIATE_TEST_SUITE_P(
    Table, LeaseRenewal,
    testing::Values(
        // Trusted 50 s from when the renewal was sent, not from the take.
        RenewalCase{"renewed", {{k_renew0, 200, written(1)}}, true, {{44, ""}, {50, ""}, {51, k_could_not_renew}}, 1},
        // The renewal went through, its answer did not come back, the replay
        // meets this run's own newer version: held, yet trusted no longer
        // than the take allowed, since its expiry is not known here.
        RenewalCase{"our own answer lost",
                    {{k_renew0, 0, "", CURLE_RECV_ERROR},
                     {k_renew0, 409, "{}"},
                     {"GET " + k_doc, 200, stored(run_named("mine", "2026-12-15T13:47:16Z"), 1)}},
                    true,
                    {{44, ""}, {45, ""}, {46, k_could_not_renew}},
                    1},
        RenewalCase{"taken over by another run",
                    {{k_renew0, 409, "{}"}, {"GET " + k_doc, 200, other_run("2026-12-15T13:48:00Z")}},
                    false,
                    {{0, k_taken_over}, {0, "its lease now names process 77 on host plant9"}},
                    -1},
        RenewalCase{"our lease deleted",
                    {{k_renew0, 409, "{}"},
                     {"GET " + k_doc, 404, "{\"found\":false}"},
                     {"HEAD /.morvane_tool_lease", 200, ""},
                     k_as_made},
                    false,
                    {{0, "this run's lease was removed"}},
                    -1},
        // No answer: the run goes on while the lease it took still holds.
        RenewalCase{"destination silent for 50 s",
                    {{k_renew0, 0, "", CURLE_COULDNT_CONNECT}, {k_renew0, 0, "", CURLE_COULDNT_CONNECT}},
                    true,
                    {{44, ""}, {45, ""}, {46, k_could_not_renew}, {46, "(last attempt: "}},
                    0},
        RenewalCase{"lease index deleted",
                    {{k_renew0, 404, R"({"error":{"type":"index_not_found_exception","reason":"no such index"}})"}},
                    true,
                    {{45, ""}, {46, "index_not_found_exception"}},
                    0},
        RenewalCase{"lease index closed",
                    {{k_renew0, 400, R"({"error":{"type":"index_closed_exception","reason":"closed"}})"}},
                    true,
                    {{45, ""}, {46, "index_closed_exception"}},
                    0}));

// One name is renewed and the other answers 409 but still names this run. Trust covers all names
// together, so it stays at the take's 1050 s. The check comes at 1051 s and fails; had the one
// success counted, trust would last until 1055 s and the check would pass.
TEST(LeaseRenewal, ARoundWithOneOwnOlderLeaseExtendsNothing) {
  const std::string other = "plant.edge.morvaneannotations";
  const std::string other_doc = "/.morvane_tool_lease/_doc/" + lease_document_id(other);
  ScriptedLease lease({{"HEAD /.morvane_tool_lease", 200, ""},
                       k_as_made,
                       {"PUT " + k_doc + "?op_type=create", 201, written(0)},
                       {"PUT " + other_doc + "?op_type=create", 201, written(0)},
                       {"POST /.morvane_tool_lease/_refresh", 200, "{}"},
                       {"GET /.morvane_tool_lease/_stats", 404, "{}"},
                       {"POST /.morvane_tool_lease/_search?size=1", 200, R"({"hits":{"hits":[]}})"},
                       {"POST /.morvane_tool_lease/_search?scroll=", 200, page_of({})},
                       {"DELETE /_search/scroll", 200, "{}"},
                       {k_renew0, 200, written(1)},
                       {"PUT " + other_doc + "?if_seq_no=0&if_primary_term=1", 409, "{}"},
                       {"GET " + other_doc, 200, stored(run_named("mine", ""), 1)}});
  auto keeper = lease.take({k_name, other});
  lease.clock.pass(seconds(5));
  EXPECT_TRUE(keeper->renew());
  lease.clock.pass(seconds(46));
  EXPECT_NE(failure_of([&] { keeper->check(); }).find(k_could_not_renew), std::string::npos);
}

// ---- a pause -----------------------------------------------------------------

const char* k_paused_65 =
    "This run was paused for 65 s (stopped, or its machine asleep), longer than its lease on the destination "
    "http://es:9200 holds without renewal (50 s): the lease lapsed, and another migration may have taken the "
    "destination over, so this run stops here and records nothing more. Run the same command again to resume.";

class LeasePause : public testing::TestWithParam<bool> {};

// Stopped 70 s after a beat (Ctrl-Z, or the machine asleep): the heartbeat is
// 65 s overdue and the lease lapsed meanwhile. Whoever looks first, the
// heartbeat or the failed run, says so, and the run changes nothing more,
// even once a renewal went through.
TEST_P(LeasePause, APausePastTheLeaseStopsTheRunForGood) {
  const bool heartbeat_first = GetParam();
  std::vector<ScriptedStep> late_renewal;
  // Only the heartbeat sends a request. With the failed run looking first, the pause is found from
  // the clock alone and the script has no further step.
  if (heartbeat_first) late_renewal = {{"PUT " + k_doc + "?if_seq_no=1&if_primary_term=1", 200, written(2)}};
  ScriptedLease lease(joined({k_free_take, {{k_renew0, 200, written(1)}}, late_renewal}));
  auto keeper = lease.take();
  lease.clock.pass(seconds(5));
  ASSERT_TRUE(keeper->renew());
  // The beat ended at 1005 s, the next was due at 1010 s and it is now 1075 s: 65 s overdue, and
  // 20 s past the end of trust at 1055 s.
  lease.clock.pass(seconds(70));
  if (heartbeat_first) {
    EXPECT_TRUE(keeper->renew());
  }
  // This has to come before check() in the case without a heartbeat: check() is const and does not
  // itself record a pause, and alone it would say that the lease could not be renewed, as in the
  // renewal table.
  EXPECT_EQ(keeper->pause_that_lapsed().value_or(""), k_paused_65);
  EXPECT_EQ(failure_of([&] { keeper->check(); }), k_paused_65);
}

INSTANTIATE_TEST_SUITE_P(WhoLooksFirst, LeasePause, testing::Values(true, false));

TEST(LeasePause, APauseTheLeaseOutlastsIsNoFailure) {
  ScriptedLease lease(
      joined({k_free_take,
              {{k_renew0, 200, written(1)}, {"PUT " + k_doc + "?if_seq_no=1&if_primary_term=1", 200, written(2)}}}));
  auto keeper = lease.take();
  lease.clock.pass(seconds(5));
  ASSERT_TRUE(keeper->renew());
  // Now 1050 s: the heartbeat is 40 s overdue, far beyond the 5 s slack, but trust lasts until
  // 1055 s. Both are needed for a pause to stop the run, so the next renewal goes on as usual.
  lease.clock.pass(seconds(45));
  EXPECT_EQ(keeper->pause_that_lapsed(), std::nullopt);
  EXPECT_EQ(failure_of([&] { keeper->check(); }), "");
  EXPECT_TRUE(keeper->renew());
  EXPECT_EQ(failure_of([&] { keeper->check(); }), "");
}

// A heartbeat on time whose renewals all fail lets the lease lapse too, but
// that is a silent destination, not a pause.
TEST(LeasePause, RenewalsFailingOnTimeAreNoPause) {
  // Eleven beats of 5 s reach 1055 s, past the take's 1050 s. Each beat is sent twice and stays
  // conditional on version 0, since none was answered.
  std::vector<ScriptedStep> unanswered;
  for (int beat = 0; beat < 11; ++beat)
    for (int attempt = 0; attempt < 2; ++attempt) unanswered.push_back({k_renew0, 0, "", CURLE_COULDNT_CONNECT});
  ScriptedLease lease(joined({k_free_take, unanswered}));
  auto keeper = lease.take();
  for (int beat = 0; beat < 11; ++beat) {
    lease.clock.pass(seconds(5));
    EXPECT_TRUE(keeper->renew());
  }
  EXPECT_EQ(keeper->pause_that_lapsed(), std::nullopt);
  EXPECT_NE(failure_of([&] { keeper->check(); }).find(k_could_not_renew), std::string::npos);
}

// ---- taking ----------------------------------------------------------------

struct TakeCase {
  const char* what;
  std::vector<ScriptedStep> script;             // after the lease index is found
  const char* refusal;                          // empty: taken
  std::vector<std::string> conditional_writes;  // the PUTs on a version, in order
};

void PrintTo(const TakeCase& c, std::ostream* out) { *out << c.what; }

class LeaseTake : public testing::TestWithParam<TakeCase> {};

TEST_P(LeaseTake, TakesOverOnlyTheVersionJudgedLapsed) {
  const TakeCase& c = GetParam();
  ScriptedLease lease(joined({{{"HEAD /.morvane_tool_lease", 200, ""}, k_as_made}, c.script}));
  // The constructor does the whole take, so a refusal is thrown from here and the keeper is
  // dropped at once when there is none.
  std::string failure = failure_of([&] { lease.take(); });
  if (*c.refusal == '\0') {
    EXPECT_EQ(failure, "");
  } else {
    EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
  }
  // Goes by the path and not by the method, so a conditional DELETE that gives a lease back is
  // listed as well as a takeover's PUT. Creations carry no version and are left out.
  std::vector<std::string> conditional;
  for (const auto& path : lease.sent(k_doc))
    if (path.find("if_seq_no") != std::string::npos) conditional.push_back(path);
  EXPECT_EQ(conditional, c.conditional_writes);
}

// Somebody's document is there already. The keeper then reads it to judge whether its lease has
// lapsed, so a GET follows this step in the scripts.
const ScriptedStep k_create_refused{"PUT " + k_doc + "?op_type=create", 409, "{}"};
const char* k_held = "Another migration holds the destination http://es:9200: process 77 on host plant9";
// A path without its method, so that it serves both in a script step and in the list of
// conditional writes.
const std::string k_over7 = k_doc + "?if_seq_no=7&if_primary_term=2";
const char* k_held_here = "Another migration holds the destination http://es:9200: process 77 on host plant7";

// A take starts with a create and starts over from it whenever the document changed under it:
// after a 409 on the takeover's write, or a 404 on the read. Overlaps are looked for only once the
// name is taken, so a refusal there has to give it back on the version just written, 0 in term 1.
INSTANTIATE_TEST_SUITE_P(
    Table, LeaseTake,
    testing::Values(
        TakeCase{"free", joined({{{"PUT " + k_doc + "?op_type=create", 201, written(0)}}, read_whole({})}), "", {}},
        TakeCase{"held by a live run",
                 {k_create_refused, {"GET " + k_doc, 200, other_run("2026-12-15T13:46:12Z")}},
                 k_held,
                 {}},
        TakeCase{"lapsed",
                 joined({{k_create_refused,
                          {"GET " + k_doc, 200, other_run("2026-12-15T13:46:10Z")},
                          {"PUT " + k_over7, 200, written(8, 2)}},
                         read_whole({})}),
                 "",
                 {k_over7}},
        // Its holder renewed it between the read and the write: the write on
        // the version read fails, and the lease read anew is live.
        TakeCase{"lapsed, then renewed in between",
                 {k_create_refused,
                  {"GET " + k_doc, 200, other_run("2026-12-15T13:46:10Z")},
                  {"PUT " + k_over7, 409, "{}"},
                  k_create_refused,
                  {"GET " + k_doc, 200, other_run("2026-12-15T13:47:10Z")}},
                 k_held,
                 {k_over7}},
        // A family whose members include this run's: its lease has another
        // name, and this run gives back what it took.
        TakeCase{"a live run on a family this one's name ends with",
                 joined({{{"PUT " + k_doc + "?op_type=create", 201, written(0)}},
                         read_whole({overlapping("edge.morvane", true, "2026-12-15T13:48:00Z")}),
                         {{"DELETE " + k_doc + "?if_seq_no=0&if_primary_term=1", 200, written(1)}}}),
                 k_held,
                 {k_doc + "?if_seq_no=0&if_primary_term=1"}},
        TakeCase{"a lapsed run on an overlapping family",
                 joined({{{"PUT " + k_doc + "?op_type=create", 201, written(0)}},
                         read_whole({overlapping("edge.morvane", true, "2026-12-15T13:46:10Z")})}),
                 "",
                 {}},
        TakeCase{"a live run on a tag index that only ends alike",
                 joined({{{"PUT " + k_doc + "?op_type=create", 201, written(0)}},
                         read_whole({overlapping("edge.morvane", false, "2026-12-15T13:48:00Z")})}),
                 "",
                 {}},
        TakeCase{"lease index closed",
                 {{"PUT " + k_doc + "?op_type=create", 400,
                   R"({"error":{"type":"index_closed_exception","reason":"closed"}})"}},
                 "it is closed: no migration can start while it is. Open it again (POST /.morvane_tool_lease/_open)",
                 {}},
        TakeCase{"given back in between",
                 joined({{k_create_refused,
                          {"GET " + k_doc, 404, "{\"found\":false}"},
                          {"PUT " + k_doc + "?op_type=create", 201, written(3)}},
                         read_whole({})}),
                 "",
                 {}}));

// ---- a holder on this host -------------------------------------------------

struct ThisHostCase {
  const char* what;
  LeaseHolder holder;     // lives until 13:48:00, after the take at 13:46:11
  HolderProcess process;  // what this host says of its process
  bool taken;
  bool looked_up;  // whether this host was asked at all
};

void PrintTo(const ThisHostCase& c, std::ostream* out) { *out << c.what; }

// The lease has 109 s left at the take, 13:48:00 less 13:46:11, so no case can pass because it
// lapsed. A takeover here comes from what is known of the process or the directory.
LeaseHolder holder_at(const char* host, const char* directory, long long process_start, const char* boot) {
  return {"theirs", host, directory, 77, "2026-12-15T13:00:00Z", "2026-12-15T13:48:00Z", process_start, boot};
}

class LeaseTakeFromThisHost : public testing::TestWithParam<ThisHostCase> {};

TEST_P(LeaseTakeFromThisHost, TakesOverAtOnceOnlyFromAProcessThatIsGone) {
  const ThisHostCase& c = GetParam();
  std::vector<ScriptedStep> script = {
      {"HEAD /.morvane_tool_lease", 200, ""},
      k_as_made,
      k_create_refused,
      {"GET " + k_doc, 200,
       "{\"found\":true," + version(7, 2) + ",\"_source\":" + lease_document(c.holder, {k_name}) + "}"}};
  // Even a holder that is gone is replaced by a write on the version read, 7 in term 2, and the
  // search for overlaps follows as after any take.
  if (c.taken) script = joined({script, {{"PUT " + k_over7, 200, written(8, 2)}}, read_whole({})});
  ScriptedLease lease(script);
  // Records whom the keeper asks about, since some cases must be decided without asking.
  std::vector<LeaseHolder> asked;
  auto lookup = [&](const LeaseHolder& holder) {
    asked.push_back(holder);
    return c.process;
  };
  std::string failure = failure_of([&] {
    // A temporary, gone at the end of the statement; only whether the constructor throws matters.
    LeaseKeeper(*lease.es, k_me, {{k_name, true}}, lease.clock.clock(), lookup);
  });
  if (c.taken) {
    EXPECT_EQ(failure, "");
  } else {
    EXPECT_NE(failure.find("Another migration holds the destination http://es:9200: process 77 on host"),
              std::string::npos)
        << failure;
  }
  // An ASSERT, because the lines below index the first entry. One lookup is the limit: the keeper
  // must not ask again within one judgement.
  ASSERT_EQ(asked.size(), c.looked_up ? 1u : 0u);
  if (c.looked_up) {
    // The start time and the boot go along with the process number, since a number alone may have
    // been given to another process later.
    EXPECT_EQ((std::pair{asked[0].process, asked[0].process_start}), (std::pair{77LL, c.holder.process_start}));
    EXPECT_EQ(asked[0].boot, c.holder.boot);
  }
}

// The process is looked up only when the holder is on this host and its lease records a process
// start. Without one, the same directory is enough for a takeover and another directory is
// refused. An answer of unknown counts like alive: the lease is left to run out.
INSTANTIATE_TEST_SUITE_P(
    Table, LeaseTakeFromThisHost,
    testing::Values(ThisHostCase{"gone, other directory", holder_at("plant7", "/srv/other", 5150, "b1"),
                                 HolderProcess::gone, true, true},
                    ThisHostCase{"alive, other directory", holder_at("plant7", "/srv/other", 5150, "b1"),
                                 HolderProcess::alive, false, true},
                    // Its directory's lock file was removed under it: the lock proves nothing.
                    ThisHostCase{"alive, this directory", holder_at("plant7", "/srv/migration", 5150, "b1"),
                                 HolderProcess::alive, false, true},
                    ThisHostCase{"gone, this directory", holder_at("plant7", "/srv/migration", 5150, "b1"),
                                 HolderProcess::gone, true, true},
                    ThisHostCase{"unknown to this host, other directory", holder_at("plant7", "/srv/other", 5150, "b1"),
                                 HolderProcess::unknown, false, true},
                    ThisHostCase{"on another host", holder_at("plant9", "/srv/other", 5150, "b1"), HolderProcess::gone,
                                 false, false},
                    ThisHostCase{"of an older version, other directory", holder_at("plant7", "/srv/other", 0, ""),
                                 HolderProcess::gone, false, false},
                    ThisHostCase{"of an older version, this directory", holder_at("plant7", "/srv/migration", 0, ""),
                                 HolderProcess::alive, true, false}));

TEST(LeaseTakeFromThisHost, AHolderThatIsGoneStillLosesToARenewalInBetween) {
  LeaseHolder gone = holder_at("plant7", "/srv/other", 5150, "b1");
  LeaseHolder renewed = holder_at("plant7", "/srv/other", 5150, "b1");
  // The holders are alike and only the sequence number differs, 7 and then 8, so the refusal
  // cannot come from another expiry or name.
  auto read = [&](const LeaseHolder& holder, long long seq_no) {
    return "{\"found\":true," + version(seq_no, 2) + ",\"_source\":" + lease_document(holder, {k_name}) + "}";
  };
  ScriptedLease lease({{"HEAD /.morvane_tool_lease", 200, ""},
                       k_as_made,
                       k_create_refused,
                       {"GET " + k_doc, 200, read(gone, 7)},
                       {"PUT " + k_over7, 409, "{}"},
                       k_create_refused,
                       {"GET " + k_doc, 200, read(renewed, 8)}});
  int lookups = 0;
  // Gone at the first question and alive after it. The failed write sends the keeper back to the
  // start, and it has to ask again: reusing the first answer would let it take over a live run's
  // lease.
  auto lookup = [&](const LeaseHolder&) { return ++lookups == 1 ? HolderProcess::gone : HolderProcess::alive; };
  std::string failure = failure_of([&] {
    LeaseKeeper(*lease.es, k_me, {{k_name, true}}, lease.clock.clock(), lookup);
  });
  EXPECT_NE(failure.find(k_held_here), std::string::npos) << failure;
}

// The names are passed in reverse but taken in name order, so k_name is held when the later one is
// refused. The create answered version 4, and the DELETE has to name it, so that a document
// someone else wrote since would not be removed. The index is not searched for overlaps, as the
// take never got that far.
TEST(LeaseTake, ARefusalGivesBackTheNamesTakenBefore) {
  const std::string later = "plant.edge.morvanez";  // taken after k_name
  const std::string later_doc = "/.morvane_tool_lease/_doc/" + lease_document_id(later);
  ScriptedLease lease({{"HEAD /.morvane_tool_lease", 200, ""},
                       k_as_made,
                       {"PUT " + k_doc + "?op_type=create", 201, written(4)},
                       {"PUT " + later_doc + "?op_type=create", 409, "{}"},
                       {"GET " + later_doc, 200, other_run("2026-12-15T13:48:00Z")},
                       {"DELETE " + k_doc + "?if_seq_no=4&if_primary_term=1", 200, written(5)}});
  EXPECT_NE(failure_of([&] { lease.take({later, k_name}); }).find(k_held), std::string::npos);
}

// ---- the lease index --------------------------------------------------------

struct RepairCase {
  const char* what;
  const char* index_settings;  // as the destination holds them
  const char* said;            // on standard error; empty: nothing said, nothing set
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.what; }

class LeaseIndexRepair : public testing::TestWithParam<RepairCase> {};

TEST_P(LeaseIndexRepair, SetsRightInPlaceWhatTheIndexWasMadeWithout) {
  const RepairCase& c = GetParam();
  std::vector<ScriptedStep> script = {{"GET /.morvane_tool_lease/_settings", 200, settings_answer(c.index_settings)}};
  // An index already as made is only read; a PUT in that case would find no step in the script.
  if (*c.said != '\0') script.push_back({"PUT /.morvane_tool_lease/_settings", 200, R"({"acknowledged":true})"});
  ScriptedLease lease(script);
  testing::internal::CaptureStderr();
  repair_lease_index(*lease.es);
  std::string said = testing::internal::GetCapturedStderr();
  std::vector<std::string> bodies;
  // Collects what was sent by PUT, so an empty list shows that nothing was set.
  for (const auto& request : lease.transport->sent())
    if (request.method == HttpMethod::put) bodies.emplace_back(request.body);
  if (*c.said == '\0') {
    EXPECT_EQ(said, "");
    EXPECT_EQ(bodies, std::vector<std::string>{});
  } else {
    EXPECT_EQ(said, std::string("The index .morvane_tool_lease on the destination http://es:9200 was not as this tool "
                                "makes it (") +
                        c.said + "): its settings were set right in place.\n");
    // Both settings are sent together even if one alone was wrong: the shown index lacks only the
    // hidden flag and gets the same body as the ordinary one.
    EXPECT_EQ(bodies, std::vector<std::string>{R"({"index.hidden":true,"index.auto_expand_replicas":"0-1"})"});
  }
}

// A setting that is absent counts as wrong just like one with another value: the ordinary index
// has no hidden flag, the shown one has it at false, and both are said to be not hidden.
INSTANTIATE_TEST_SUITE_P(
    Table, LeaseIndexRepair,
    testing::Values(RepairCase{"as made", k_made_settings, ""},
                    // As a write that met no index leaves it.
                    RepairCase{"ordinary", R"({"number_of_replicas":"1","number_of_shards":"1"})",
                               "not hidden, replicas not auto-expanded 0-1"},
                    RepairCase{"shown", R"({"hidden":"false","auto_expand_replicas":"0-1"})", "not hidden"},
                    RepairCase{"a replica for ever", R"({"hidden":"true","number_of_replicas":"1"})",
                               "replicas not auto-expanded 0-1"}));

// The lease index deleted under a run: its renewal's write made it anew, an
// ordinary index, set right before the run stops.
TEST(LeaseIndexRepair, ARenewalThatRemadeTheIndexSetsItRight) {
  ScriptedLease lease(
      joined({k_free_take,
              {{k_renew0, 409, "{}"},
               {"GET " + k_doc, 404, "{\"found\":false}"},
               {"HEAD /.morvane_tool_lease", 200, ""},
               {"GET /.morvane_tool_lease/_settings", 200, settings_answer(R"({"number_of_replicas":"1"})")},
               {"PUT /.morvane_tool_lease/_settings", 200, R"({"acknowledged":true})"}}}));
  auto keeper = lease.take();
  // Capturing starts after the take, so the text comes from the renewal alone.
  testing::internal::CaptureStderr();
  // False although the index is set right: the document itself is gone, and this run does not take
  // the name a second time.
  EXPECT_FALSE(keeper->renew());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not hidden"), std::string::npos);
  EXPECT_NE(failure_of([&] { keeper->check(); }).find("this run's lease was removed"), std::string::npos);
  // Counts by method and exact path, since the lease writes are PUTs too and the settings are also
  // read with a GET. One repair is enough for the round.
  int settings_set = 0;
  for (const auto& request : lease.transport->sent())
    settings_set += request.method == HttpMethod::put && request.path == "/.morvane_tool_lease/_settings";
  EXPECT_EQ(settings_set, 1);
}

// A dry run meets a closed lease index as the run would.
TEST(LeaseCheckFree, SaysWhatAClosedLeaseIndexIs) {
  // The dry run begins by reading the document; it neither looks for the index first nor makes it,
  // as it must change nothing.
  ScriptedLease lease({{"GET " + k_doc, 400, R"({"error":{"type":"index_closed_exception","reason":"closed"}})"}});
  std::string failure = failure_of([&] { LeaseKeeper::check_free(*lease.es, k_me, {{k_name}}); });
  EXPECT_NE(failure.find("index_closed_exception"), std::string::npos) << failure;
  // The explanation starts on a line of its own after the destination's error, so both the
  // original reason and what it means reach the user.
  EXPECT_NE(failure.find("\nThe index .morvane_tool_lease on the destination http://es:9200 is where migrations keep "
                         "their leases, and it is closed"),
            std::string::npos)
      << failure;
}

// ---- the fence -------------------------------------------------------------

// Every change the destination handle sends is preceded by the lease's
// check: once another run took over, nothing more goes out.
TEST(LeaseFence, NoChangeGoesOutOnceTakenOver) {
  ScriptedLease lease(joined({k_free_take,
                              {{"PUT /plant.edge.morvane_2026", 200, "{\"acknowledged\":true}"},
                               {k_renew0, 409, "{}"},
                               {"GET " + k_doc, 200, other_run("2026-12-15T13:48:00Z")}}}));
  auto keeper = lease.take();
  // Set only after the take. The function refers to the local keeper, so the client must send no
  // change once that is gone.
  lease.es->fence = [&] { keeper->check(); };
  rapidjson::Document empty(rapidjson::kObjectType);
  // The lease is still held, so the check passes and the change goes out. Without this step the
  // test could not tell a working fence from one that refuses everything.
  create_index(*lease.es, "plant.edge.morvane_2026", empty, empty, empty);
  // The renewal learns of the takeover and keeps it; check() sends nothing itself and fails from
  // here on by what was kept. The script has no step for the second index, whose creation must
  // stop before it is sent.
  EXPECT_FALSE(keeper->renew());
  EXPECT_NE(
      failure_of([&] { create_index(*lease.es, "plant.edge.morvane_2027", empty, empty, empty); }).find(k_taken_over),
      std::string::npos);
  // The check fails again when called directly: a lost lease stays lost and is not reported just
  // once.
  EXPECT_NE(failure_of([&] { check_fence(*lease.es); }).find(k_taken_over), std::string::npos);
}

}  // namespace
