/*
 * Checks the lease's JSON form, its document id, the take-over decision, the overlap of names and
 * the time texts, without a server. Holders are built by holder() with a fixed process and start
 * time, and documents go through parse_json() before the readers see them, as stored leases do.
 * The take-over and overlap rules are tables of cases run by parameterised tests, with the clock
 * passed in as text, so those results do not depend on when the tests run.
 */
#include "migrate/lease_holder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "json_util.h"

namespace {

using std::chrono::system_clock;

// The text must be a valid utc_text: the optional is dereferenced unchecked.
system_clock::time_point at(const char* text) { return *parse_utc_text(text); }

// The run token is built from host and directory, so holders that differ in either also differ in
// their token.
LeaseHolder holder(const char* host, const char* directory, const char* expires) {
  return {"run-of-" + std::string(host) + directory, host, directory, 4242, "2026-12-15T13:46:11Z", expires};
}

rapidjson::Document read_json(const std::string& text) {
  rapidjson::Document document;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot be
  // used in a function that returns one.
  EXPECT_TRUE(parse_json(text, document, error)) << error;
  return document;
}

LeaseHolder read(const std::string& text) {
  rapidjson::Document document;
  std::string error;
  EXPECT_TRUE(parse_json(text, document, error)) << error;
  return read_lease_document(document);
}

// Compared field by field, as LeaseHolder defines no equality; a failure then shows which field
// differs.
void expect_same(const LeaseHolder& a, const LeaseHolder& b) {
  EXPECT_EQ(a.run, b.run);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.directory, b.directory);
  EXPECT_EQ(a.process, b.process);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.expires, b.expires);
}

TEST(LeaseDocument, NamesTheHolderAsItIsReadBack) {
  // The quotes in the host and the backslash in the directory would break the JSON or change on
  // reading if they were not escaped.
  LeaseHolder written = holder("plant \"7\"", "/srv/migr\\ation", "2026-12-15T13:47:11Z");
  expect_same(read(lease_document(written, {"plant.edge.morvane"})), written);
}

TEST(LeaseDocument, HoldsTheNameItLeases) {
  rapidjson::Document document;
  std::string error;
  ASSERT_TRUE(parse_json(lease_document(holder("h", "/d", ""), {"a \"b\"/c"}), document, error)) << error;
  EXPECT_EQ(std::string(document["name"].GetString()), "a \"b\"/c");
}

TEST(LeaseDocumentId, SixteenHexDigitsOfTheNamesFnv1aHash) {
  // With no bytes to mix in, the result is the hash's starting value; "a" then checks a single
  // round of XOR and multiplication.
  EXPECT_EQ(lease_document_id(""), "cbf29ce484222325");
  EXPECT_EQ(lease_document_id("a"), "af63dc4c8601ec8c");
  // The names include one that extends another and one full of characters with a meaning in a
  // request path; each must still give a distinct id of hex digits alone.
  std::string ids[] = {lease_document_id("t1.edge.morvane"), lease_document_id("t1.edge.morvaneannotations"),
                       lease_document_id("t2.edge.morvane"), lease_document_id("../_doc/x?y#z")};
  for (const auto& id : ids) EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(std::set<std::string>(std::begin(ids), std::end(ids)).size(), 4u);
}

TEST(LeaseDocument, WhatALeaseLacksOrHoldsInAnotherFormStaysEmpty) {
  // The number 7 is no string, "12" is no integer and null is neither, so these fields fall back
  // to their defaults; the unknown member is ignored.
  LeaseHolder found = read(R"({"host":"h","directory":7,"process":"12","expires":null,"other":1})");
  expect_same(found, LeaseHolder{"", "h", "", 0, "", ""});
  expect_same(read("[1]"), LeaseHolder{});
}

TEST(ThisRun, NamesThisProcessInTheWorkingDirectoryWithATokenOfItsOwn) {
  LeaseHolder me = this_run(), again = this_run();
  EXPECT_FALSE(me.host.empty());
  EXPECT_EQ(me.directory, std::filesystem::current_path().string());
  EXPECT_GT(me.process, 0);
  EXPECT_TRUE(parse_utc_text(me.started));
  // Four draws of 32 bits, eight hex digits each.
  EXPECT_EQ(me.run.size(), 32u);
  EXPECT_NE(me.run, again.run);
}

struct StepCase {
  const char* label;
  LeaseHolder found;
  const char* now;
  LeaseStep expected;
};

class LeaseSteps : public testing::TestWithParam<StepCase> {};

TEST_P(LeaseSteps, TakeOverOnlyTheRunOfThisDirectoryOrALapsedLease) {
  const auto& c = GetParam();
  // The expiry of the run that asks stays empty, since step_for() reads only that of the lease
  // found.
  LeaseHolder me = holder("plant7", "/srv/migration", "");
  EXPECT_EQ(step_for(c.found, me, at(c.now)), c.expected);
}

// Each lease is judged by the run on plant7 in /srv/migration. At 13:47:11 a lease expiring at
// 13:47:11 still holds, and one second later it has lapsed, because the comparison is strict. The
// case without a host shows that a matching directory alone is not enough: 41 seconds remain, so
// the run is refused. The labels become test names, so they must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LeaseSteps,
    testing::Values(StepCase{"other_directory_held", holder("plant7", "/srv/other", "2026-12-15T13:47:11Z"),
                             "2026-12-15T13:47:10Z", LeaseStep::refuse},
                    StepCase{"other_host_same_directory_held",
                             holder("plant8", "/srv/migration", "2026-12-15T13:47:11Z"), "2026-12-15T13:46:30Z",
                             LeaseStep::refuse},
                    StepCase{"to_the_second_still_held", holder("plant8", "/srv/other", "2026-12-15T13:47:11Z"),
                             "2026-12-15T13:47:11Z", LeaseStep::refuse},
                    StepCase{"this_directory_held", holder("plant7", "/srv/migration", "2026-12-15T13:47:11Z"),
                             "2026-12-15T13:46:30Z", LeaseStep::take_over},
                    StepCase{"lapsed", holder("plant8", "/srv/other", "2026-12-15T13:47:11Z"), "2026-12-15T13:47:12Z",
                             LeaseStep::take_over},
                    StepCase{"expiry_unreadable", holder("plant8", "/srv/other", "tomorrow"), "2026-12-15T13:46:30Z",
                             LeaseStep::take_over},
                    StepCase{"no_host_named", holder("", "/srv/migration", "2026-12-15T13:47:11Z"),
                             "2026-12-15T13:46:30Z", LeaseStep::refuse}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.label); });

TEST(HolderDescription, NamesProcessHostDirectoryAndStartAndSaysWhatIsUnknown) {
  EXPECT_EQ(holder_description(holder("plant7", "/srv/migration", "")),
            "process 4242 on host plant7, in directory /srv/migration, started 2026-12-15 13:46:11 UTC");
  // An empty start passes through readable_utc() unchanged and only then becomes "(unknown)"; a
  // process of 0 counts as unknown too.
  EXPECT_EQ(holder_description(LeaseHolder{}),
            "process (unknown) on host (unknown), in directory (unknown), started (unknown)");
}

TEST(UtcText, WholeSecondsReadBackAndNothingElse) {
  system_clock::time_point when = system_clock::from_time_t(1797342371);
  EXPECT_EQ(utc_text(when), "2026-12-15T13:46:11Z");
  // Equality holds because the time chosen has no fraction of a second, which the text could not
  // carry.
  EXPECT_EQ(parse_utc_text(utc_text(when)), when);
  // In turn: nothing at all, a space for the T and no Z, a trailing space after a complete time,
  // and an offset in place of the Z.
  for (const char* text : {"", "2026-12-15 13:46:11", "2026-12-15T13:46:11Z ", "2026-12-15T13:46:11+01:00"})
    EXPECT_FALSE(parse_utc_text(text)) << text;
  EXPECT_EQ(readable_utc("2026-12-15T13:46:11Z"), "2026-12-15 13:46:11 UTC");
  EXPECT_EQ(readable_utc("soon"), "soon");
}

struct OverlapCase {
  LeasedName a;
  LeasedName b;
  bool overlap;
};

class NamesOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(NamesOverlap, ANameThatEndsWithAFamilysNameOverlapsIt) {
  EXPECT_EQ(names_overlap(GetParam().a, GetParam().b), GetParam().overlap);
  // Asked again with the names swapped: the answer must not depend on which run found the other.
  EXPECT_EQ(names_overlap(GetParam().b, GetParam().a), GetParam().overlap);
}

// Only the end of a name counts, and only against a family: "plant.edge.morvan" shares a beginning
// with "plant.edge.morvane" but does not overlap it. In the last case the family's name is the
// longer one, so the single index "morvanetags" cannot end with it.
INSTANTIATE_TEST_SUITE_P(
    Table, NamesOverlap,
    testing::Values(OverlapCase{{"plant.edge.morvane", true}, {"plant.edge.morvane", true}, true},
                    OverlapCase{{"plant.edge.morvane", true}, {"edge.morvane", true}, true},
                    OverlapCase{{"plant.edge.morvane", true}, {"edge.morvaneannotations", true}, false},
                    OverlapCase{{"plant.edge.morvane", true}, {"plant.edge.morvan", true}, false},
                    // A tag index is one index: only its own name.
                    OverlapCase{{"plant.edge.morvanetags", false}, {"edge.morvanetags", false}, false},
                    OverlapCase{{"plant.edge.morvanetags", false}, {"plant.edge.morvanetags", false}, true},
                    OverlapCase{{"plant.edge.morvanetags", false}, {"morvanetags", true}, true},
                    OverlapCase{{"morvanetags", false}, {"plant.edge.morvanetags", true}, false}));

TEST(LeaseDocument, SaysWhetherItsNameIsAFamilys) {
  EXPECT_TRUE(read_leased_name(read_json(lease_document(holder("h", "/d", ""), {"n", true}))).family);
  EXPECT_FALSE(read_leased_name(read_json(lease_document(holder("h", "/d", ""), {"n", false}))).family);
  // Written by a run that did not say: taken for a family, the safer reading.
  EXPECT_TRUE(read_leased_name(read_json(R"({"name":"n"})")).family);
  // The name must survive beside a false family flag as well.
  EXPECT_EQ(read_leased_name(read_json(lease_document(holder("h", "/d", ""), {"a.b", false}))).name, "a.b");
}

}  // namespace
