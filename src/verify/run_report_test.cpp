/*
 * Builds ReportContent values by hand, turns them into text with report_json and parses that text
 * again, so the assertions look at fields and not at layout. content() gives a completed run with
 * no servers and no indices, and each test then sets the part it is about. Covered are the run's
 * own fields, servers known and unknown, compared indices, copied indices and the hex form of a
 * digest's sum. RunReport itself, with its file and its handling of exceptions, is not exercised
 * here.
 */
#include "verify/run_report.h"

#include <gtest/gtest.h>

#include <string>

#include "json_util.h"
#include "program_identity.h"

namespace {

rapidjson::Document parsed(const std::string& text) {
  rapidjson::Document document;
  std::string error;
  // A parse failure is recorded with the parser's error and the whole text, and the test goes on
  // with whatever document resulted.
  EXPECT_TRUE(parse_json(text, document, error)) << error << "\n" << text;
  return document;
}

std::string text_of(const rapidjson::Value& value) { return value.IsString() ? value.GetString() : "(not a text)"; }

// The arguments are already masked, as report_json writes them unchanged. The outcome and exit
// status keep their defaults, complete and 0.
ReportContent content(const char* command) {
  ReportContent report;
  report.command = command;
  report.arguments = "source_host=\"http://u:***@a:9202\" source_basic_password=********";
  report.started = std::chrono::system_clock::from_time_t(1797342371);  // 2026-12-15T13:46:11Z
  // 75 seconds carry into the next minute: 13:46:11 becomes 13:47:26, the end the first test
  // expects.
  report.ended = report.started + std::chrono::seconds(75);
  report.source_url = "http://a:9202";
  report.destination_url = "https://b:9207";
  return report;
}

TEST(ReportJson, HoldsTheRunTheServersAndTheirIdentity) {
  ReportContent report = content("verify");
  // The values stand in the order version, cluster UUID, cluster name, as the assertions below
  // show; the report writes them in another order.
  report.servers = CheckedServers{{"2.4.6", "uuid-a", "old"}, {"7.10.2", "uuid-b", "new"}};
  rapidjson::Document document = parsed(report_json(report));
  EXPECT_EQ(text_of(document["tool"]), k_program_name);
  EXPECT_EQ(text_of(document["version"]), k_program_version);
  EXPECT_EQ(text_of(document["command"]), "verify");
  EXPECT_EQ(text_of(document["arguments"]), report.arguments);
  EXPECT_EQ(text_of(document["started"]), "2026-12-15T13:46:11Z");
  EXPECT_EQ(text_of(document["ended"]), "2026-12-15T13:47:26Z");
  EXPECT_EQ(text_of(document["outcome"]), "complete");
  EXPECT_TRUE(document["failure"].IsNull());
  EXPECT_EQ(document["exit_status"].GetInt(), 0);
  EXPECT_EQ(text_of(document["source"]["url"]), "http://a:9202");
  EXPECT_EQ(text_of(document["source"]["cluster_uuid"]), "uuid-a");
  EXPECT_EQ(text_of(document["source"]["cluster_name"]), "old");
  EXPECT_EQ(text_of(document["source"]["version"]), "2.4.6");
  EXPECT_EQ(text_of(document["destination"]["url"]), "https://b:9207");
  EXPECT_EQ(text_of(document["destination"]["cluster_uuid"]), "uuid-b");
  EXPECT_TRUE(document["indices"].IsArray());
}

// The servers are left unset, as when the run fails before both have answered: the URLs come from
// the options and remain.
TEST(ReportJson, ServersNotReachedAreNullButTheirUrl) {
  ReportContent report = content("migrate");
  report.outcome = RunOutcome::failed;
  report.failure = "Checking the source: connection refused";
  report.exit_status = 1;
  rapidjson::Document document = parsed(report_json(report));
  EXPECT_EQ(text_of(document["outcome"]), "failed");
  EXPECT_EQ(text_of(document["failure"]), report.failure);
  EXPECT_EQ(document["exit_status"].GetInt(), 1);
  EXPECT_EQ(text_of(document["source"]["url"]), "http://a:9202");
  for (const char* name : {"cluster_uuid", "cluster_name", "version"}) EXPECT_TRUE(document["source"][name].IsNull());
}

TEST(ReportJson, ComparedIndexHoldsCountsDigestsAndSignature) {
  ReportContent report = content("verify");
  // Four indices, one for each shape an entry can take: matched by contents, matched by counts
  // with a changed signature, missing at the destination, and not compared.
  IndexComparison contents, recorded, missing, unread;
  contents.source_name = "tags";
  contents.destination_name = "new_tags";
  contents.counted = true;
  // emplace returns a reference to the new value, so this one statement sets both counts to 2.
  contents.source_count = contents.destination_count.emplace(2);
  // The digest's members are count, low half and high half, so the sum printed below starts with
  // the 1 and ends in abc.
  contents.source_digest = contents.destination_digest = ContentDigest{2, 0xabc, 0x1};
  contents.evidence = Evidence::contents;
  recorded.source_name = recorded.destination_name = "d1";
  recorded.counted = true;
  recorded.source_count = recorded.destination_count.emplace(5);
  recorded.recorded_signature = "u/s1";
  recorded.current_signature = "u/s2";
  missing.source_name = missing.destination_name = "d2";
  missing.counted = true;
  missing.state = IndexState::missing;
  missing.source_count = 3;
  // counted is left false, and that alone makes the report say "not compared" and hide the source
  // count.
  unread.source_name = unread.destination_name = "d3";
  report.compared = {contents, recorded, missing, unread};
  rapidjson::Document document = parsed(report_json(report));
  const auto& indices = document["indices"];
  // An assertion that ends the test, because the indexing below would go out of range on a shorter
  // array.
  ASSERT_EQ(indices.Size(), 4u);

  EXPECT_EQ(text_of(indices[0]["source"]), "tags");
  EXPECT_EQ(text_of(indices[0]["destination"]), "new_tags");
  EXPECT_EQ(text_of(indices[0]["state"]), "ok");
  EXPECT_EQ(text_of(indices[0]["evidence"]), "contents");
  EXPECT_EQ(indices[0]["source_count"].GetInt64(), 2);
  EXPECT_EQ(indices[0]["destination_count"].GetInt64(), 2);
  for (const char* side : {"source", "destination"}) {
    EXPECT_EQ(indices[0]["content_digest"][side]["documents"].GetInt64(), 2);
    EXPECT_EQ(text_of(indices[0]["content_digest"][side]["sum"]), "00000000000000010000000000000abc");
  }
  EXPECT_TRUE(indices[0]["signature"].IsNull());

  // The evidence was not set for this index, so its default, counts, appears, even though a
  // signature is recorded.
  EXPECT_EQ(text_of(indices[1]["evidence"]), "counts");
  EXPECT_TRUE(indices[1]["content_digest"].IsNull());
  EXPECT_EQ(text_of(indices[1]["signature"]["recorded"]), "u/s1");
  EXPECT_EQ(text_of(indices[1]["signature"]["current"]), "u/s2");
  EXPECT_FALSE(indices[1]["signature"]["unchanged"].GetBool());

  EXPECT_EQ(text_of(indices[2]["state"]), "missing");
  EXPECT_EQ(indices[2]["source_count"].GetInt64(), 3);
  EXPECT_TRUE(indices[2]["destination_count"].IsNull());
  // The default evidence is present in this index too, but it is not ok, so the report gives null.
  EXPECT_TRUE(indices[2]["evidence"].IsNull());

  EXPECT_EQ(text_of(indices[3]["state"]), "not compared");
  EXPECT_TRUE(indices[3]["source_count"].IsNull());
}

// One row: how far the copy got, whether it was made again, how the run ended, and the word
// expected for the three together.
struct CopyCase {
  CopyOutcome outcome;
  bool again;
  RunOutcome run;
  const char* expected;
};

class CopiedIndex : public testing::TestWithParam<CopyCase> {};

TEST_P(CopiedIndex, SaysWhatBecameOfIt) {
  ReportContent report = content("migrate");
  report.outcome = GetParam().run;
  // Each row gets 7 documents, so the null expected for a copy that is not finished shows that the
  // outcome, and not a missing number, hides them.
  IndexCopy copy{"a", "b", GetParam().outcome, GetParam().again, 7, "u/s"};
  report.copies = std::vector<IndexCopy>{copy};
  rapidjson::Document document = parsed(report_json(report));
  const auto& index = document["indices"][0];
  EXPECT_EQ(text_of(index["source"]), "a");
  EXPECT_EQ(text_of(index["destination"]), "b");
  EXPECT_EQ(text_of(index["outcome"]), GetParam().expected);
  EXPECT_EQ(text_of(index["source_signature"]), "u/s");
  if (GetParam().outcome == CopyOutcome::copied) EXPECT_EQ(index["documents"].GetInt64(), 7);
  else EXPECT_TRUE(index["documents"].IsNull());
}

// The two under_way rows expect different words because their runs ended differently. The last one
// also sets again, which must change nothing there: it matters for a finished copy, as the first
// two rows show.
INSTANTIATE_TEST_SUITE_P(Table, CopiedIndex,
                         testing::Values(CopyCase{CopyOutcome::copied, false, RunOutcome::complete, "copied"},
                                         CopyCase{CopyOutcome::copied, true, RunOutcome::complete, "copied again"},
                                         CopyCase{CopyOutcome::skipped, false, RunOutcome::complete, "skipped"},
                                         CopyCase{CopyOutcome::pending, false, RunOutcome::failed, "not begun"},
                                         CopyCase{CopyOutcome::under_way, false, RunOutcome::failed, "failed"},
                                         CopyCase{CopyOutcome::under_way, true, RunOutcome::interrupted,
                                                  "interrupted"}));

// The zero digest checks the padding to full width. The second has a low half of all f and a
// distinct high half, so swapped halves would show; its count of 1 leaves no trace in the text.
TEST(DigestSumText, ThirtyTwoHexDigitsHighHalfFirst) {
  EXPECT_EQ(digest_sum_text({0, 0, 0}), std::string(32, '0'));
  EXPECT_EQ(digest_sum_text({1, 0xffffffffffffffffULL, 0x0123456789abcdefULL}), "0123456789abcdefffffffffffffffff");
}

}  // namespace
