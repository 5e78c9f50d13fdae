/*
 * Runs both server checks against scripted answers instead of live clusters, and compares the
 * RunFailure text and the standard error output with the exact words expected. A case supplies
 * only the two health answers; the identity answers are fixed to a pair that passes, 2.4.6 and
 * 7.10.2 with different uuids, so the outcome turns on health. An empty expected string means that
 * nothing was thrown or nothing was printed.
 */
#include "migrate/server_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "run_failure.h"
#include "testing/scripted_transport.h"

namespace {

std::unique_ptr<ElasticClient> scripted_client(int version, const std::string& url, std::vector<ScriptedStep> script) {
  return std::make_unique<ElasticClient>(
      ElasticClient{version, url, {}, std::make_unique<ScriptedTransport>(std::move(script)), {}, {url}});
}

// Both sides report the cluster name "c", so the uuid alone tells them apart.
std::string server_answer(const char* version, const char* uuid) {
  return std::string(R"({"cluster_name":"c","cluster_uuid":")") + uuid + R"(","version":{"number":")" + version +
         "\"}}";
}

struct HealthCase {
  const char* label;
  std::string source_health;
  std::string destination_health;
  const char* failure;  // empty: the check passes
  const char* note;     // what standard error says
};

// GoogleTest finds this by argument type and prints the label in place of the struct's bytes.
void PrintTo(const HealthCase& c, std::ostream* out) { *out << c.label; }

class ServerHealth : public testing::TestWithParam<HealthCase> {};

TEST_P(ServerHealth, RefusesARedSideNamingItsRedIndicesAndNotesAYellowOne) {
  const HealthCase& c = GetParam();
  auto source =
      scripted_client(2, "http://old:9200",
                      {{"GET /", 200, server_answer("2.4.6", "A")}, {"GET /_cluster/health", 200, c.source_health}});
  // A red source stops the check before the destination's health is asked, so the destination's
  // script then leaves that step out.
  bool source_red = c.source_health.find("red") != std::string::npos;
  std::vector<ScriptedStep> destination_script{{"GET /", 200, server_answer("7.10.2", "B")}};
  if (!source_red) destination_script.push_back({"GET /_cluster/health", 200, c.destination_health});
  auto destination = scripted_client(3, "http://new:9200", destination_script);
  std::string failure;
  // Capture starts before the checks and is read after the catch, so the note is compared whether
  // or not a failure was thrown.
  testing::internal::CaptureStderr();
  try {
    check_migration_servers(*source, *destination);
    check_cluster_health(*source, *destination);
  } catch (const RunFailure& e) {
    failure = e.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.note);
  EXPECT_EQ(failure, c.failure);
}

const std::string k_green = R"({"status":"green","indices":{"a":{"status":"green"}}})";
const std::string k_yellow = R"({"status":"yellow","indices":{"a":{"status":"yellow"},"b":{"status":"green"}}})";
// The red indices are out of order with a yellow one between them: the expected "m, z" shows both
// the sorting and the filter.
const std::string k_red =
    R"({"status":"red","indices":{"z":{"status":"red"},"a":{"status":"yellow"},"m":{"status":"red"}}})";

// The label becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerHealth,
    testing::Values(
        HealthCase{"green", k_green, k_green, "", ""},
        HealthCase{"yellow_destination", k_green, k_yellow, "",
                   "Note: the destination http://new:9200 has cluster health yellow (some replica shards are not "
                   "assigned); the run goes on\n"},
        HealthCase{"red_destination", k_green, k_red,
                   "The destination http://new:9200 has cluster health red: primary shards of the indices m, z are "
                   "not assigned, so their documents cannot be read or written. Nothing was changed. Bring the "
                   "cluster back to yellow or green (GET _cluster/allocation/explain says why a shard is not "
                   "assigned) and run the same command again.",
                   ""},
        HealthCase{"red_source", k_red, k_green,
                   "The source http://old:9200 has cluster health red: primary shards of the indices m, z are not "
                   "assigned, so their documents cannot be read or written. Nothing was changed. Bring the cluster "
                   "back to yellow or green (GET _cluster/allocation/explain says why a shard is not assigned) and "
                   "run the same command again.",
                   ""}),
    [](const testing::TestParamInfo<HealthCase>& info) { return std::string(info.param.label); });

}  // namespace
