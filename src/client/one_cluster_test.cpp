#include "client/one_cluster.h"

#include <gtest/gtest.h>

#include <ostream>

#include "run_failure.h"
#include "testing/scripted_transport.h"

namespace {

struct ClusterCase {
  const char* label;
  std::vector<NodeIdentity> nodes;
  const char* failure;  // empty: the list is one cluster
};

void PrintTo(const ClusterCase& c, std::ostream* out) { *out << c.label; }

class SameCluster : public testing::TestWithParam<ClusterCase> {};

TEST_P(SameCluster, RefusesAListThatMixesClustersOrGenerationsNamingTheURL) {
  const ClusterCase& c = GetParam();
  std::string failure;
  try {
    check_same_cluster(c.nodes, "source");
  } catch (const RunFailure& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, c.failure);
}

const NodeIdentity k_a{"http://a:9200", "7.10.2", "prod", "uuid U1"};
const NodeIdentity k_b{"http://b:9200", "7.10.2", "prod", "uuid U1"};
const NodeIdentity k_other{"http://c:9200", "7.10.2", "test", "uuid U2"};
const NodeIdentity k_older{"http://d:9200", "2.4.6", "prod", "uuid U1"};
const NodeIdentity k_es21_a{"http://e:9200", "2.1.0", "old", "master M1"};
const NodeIdentity k_es21_b{"http://f:9200", "2.1.0", "old", "master M1"};
const NodeIdentity k_es21_other{"http://g:9200", "2.1.0", "old", "master M2"};

INSTANTIATE_TEST_SUITE_P(
    Table, SameCluster,
    testing::Values(
        ClusterCase{"one_cluster", {k_a, k_b}, ""}, ClusterCase{"one_node_answered", {k_a}, ""},
        ClusterCase{"one_cluster_by_master", {k_es21_a, k_es21_b}, ""},
        ClusterCase{"another_cluster",
                    {k_a, k_b, k_other},
                    "The source URL http://c:9200 reaches another cluster (cluster \"test\" uuid U2, Elasticsearch "
                    "7.10.2) than http://a:9200 (cluster \"prod\" uuid U1, Elasticsearch 7.10.2): the URLs of a list "
                    "must all name nodes of one cluster. Nothing was changed."},
        ClusterCase{"another_generation",
                    {k_a, k_older},
                    "The source URL http://d:9200 reaches another Elasticsearch generation (cluster \"prod\" uuid U1, "
                    "Elasticsearch 2.4.6) than http://a:9200 (cluster \"prod\" uuid U1, Elasticsearch 7.10.2): the "
                    "URLs of a list must all name nodes of one cluster. Nothing was changed."},
        ClusterCase{"another_master",
                    {k_es21_a, k_es21_other},
                    "The source URL http://g:9200 reaches another cluster (cluster \"old\" master M2, Elasticsearch "
                    "2.1.0) than http://e:9200 (cluster \"old\" master M1, Elasticsearch 2.1.0): the URLs of a list "
                    "must all name nodes of one cluster. Nothing was changed."}),
    [](const testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.label); });

// A node that answers GET / as a node of the named cluster, twice: once to
// tell that it can be reached, once for what it is.
struct NodeAnswer {
  std::string url;
  std::string cluster;
  std::string uuid;
};

std::unique_ptr<ElasticClient> answering_node(const NodeAnswer& node) {
  const std::string& url = node.url;
  std::string answer = R"({"cluster_name":")" + node.cluster + R"(","cluster_uuid":")" + node.uuid +
                       R"(","version":{"number":"7.10.2"}})";
  auto transport =
      std::make_unique<ScriptedTransport>(std::vector<ScriptedStep>{{"GET /", 200, answer}, {"GET /", 200, answer}});
  return std::make_unique<ElasticClient>(ElasticClient{3, url, {}, std::move(transport), {}, {url}});
}

TEST(OneCluster, RefusesTwoNodesOfDifferentClusters) {
  ElasticClient list{3, "http://a:9200,http://b:9200", {}, nullptr, {}, {"http://a:9200", "http://b:9200"}};
  std::string failure;
  try {
    check_one_cluster(list, "source", [](size_t index) {
      return index == 0 ? answering_node({"http://a:9200", "prod", "U1"})
                        : answering_node({"http://b:9200", "test", "U2"});
    });
  } catch (const RunFailure& e) {
    failure = e.what();
  }
  EXPECT_EQ(
      failure,
      "The source URL http://b:9200 reaches another cluster (cluster \"test\" uuid U2, Elasticsearch 7.10.2) than "
      "http://a:9200 (cluster \"prod\" uuid U1, Elasticsearch 7.10.2): the URLs of a list must all name nodes of "
      "one cluster. Nothing was changed.");
}

}  // namespace
