/*
 * Declares the command-line arguments of migrate and verify as tables of rows, and checks the
 * source's tag index before it is copied. Both commands start from the same shared rows and append
 * their own, so the names that select what is moved stay identical between them. The connection
 * options are added last, once per server prefix. The option readers look values up by the name in
 * each row's third field, so a name changed here must change there too.
 */
#include "migrate/migration_arguments.h"

#include <rapidjson/document.h>

#include "client/elastic_client_factory.h"
#include "migrate/phase.h"
#include "run_failure.h"

namespace {

// --report FILE, which migrate and verify both take.
ArgumentRow report_option() {
  return {ArgumentKind::text, "--report", "report", std::nullopt, "Write a JSON report of the run to this file"};
}

// Takes the first list by value so that it can be extended in place and returned; the order of the
// two lists is kept, which is what keeps the rows in help order.
std::vector<ArgumentRow> joined(std::vector<ArgumentRow> first, const std::vector<ArgumentRow>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

// Rows added here reach both commands. The new tag index name has no default, so that leaving it
// out can be told from giving one; the destination name then falls back to the tag index name.
std::vector<ArgumentRow> migration_argument_rows() {
  return {
      {ArgumentKind::positional, "source_host", "source_host", std::nullopt,
       "The URL of the source Elastic Search instance", false, true},
      {ArgumentKind::positional, "destination_host", "destination_host", std::nullopt,
       "The URL of the destination Elastic Search instance", false, true},
      {ArgumentKind::text, "-t,--tag_index_name", "tag_index_name", std::string("edge.morvanetags"),
       "The name of the tag definition index. Default: \"edge.morvanetags\""},
      {ArgumentKind::text, "-a,--annotation_index_name", "annotation_index_name",
       std::string("edge.morvaneannotations"),
       "The name used for annotation indices. Default: \"edge.morvaneannotations\""},
      {ArgumentKind::text, "-d,--data_index_name", "data_index_name", std::string("edge.morvane"),
       "The name used for data indices. Default: \"edge.morvane\""},
      {ArgumentKind::text, "--new_tag_index_name", "new_tag_index_name", std::nullopt,
       "Index name filter to apply to find the tag definition index. Default\tthe original name is preserved"},
      {ArgumentKind::flag, "--skip_data", "skip_data", false, "Skip tag data migration"},
      {ArgumentKind::flag, "--skip_tags", "skip_tags", false, "Skip tag definition migration"},
      {ArgumentKind::flag, "--skip_annotations", "skip_annotations", false, "Skip annotation migration"},
  };
}

// The shard and replica counts have no default, because an absent value means that the source's
// setting is kept, which no number could express. For jobs, a value below 1 is refused by
// check_migration_options, while run_migration caps larger ones at 64: 100 runs as 64.
std::vector<ArgumentRow> migrate_argument_rows() {
  return joined(
      migration_argument_rows(),
      {{ArgumentKind::whole, "--source_version", "source_version", 2LL,
        "The version of source Morvane instance (2 or 3) Default: 2"},
       {ArgumentKind::whole, "--destination_version", "destination_version", 3LL,
        "The version of destination Morvane instance (2 or 3) Default: 3"},
       {ArgumentKind::whole, "-n,--batch_size", "batch_size", 1024LL,
        "The number of documents to index per batch. Default: 1024"},
       {ArgumentKind::whole, "--number_of_shards", "number_of_shards", std::nullopt,
        "The number of shards to use for indices created on the target instance. Default: Use source value"},
       {ArgumentKind::whole, "--number_of_replicas", "number_of_replicas", std::nullopt,
        "The number of replicas to use for indices created on the target instance. Default: Use source value"},
       {ArgumentKind::whole, "--jobs", "jobs", 1LL,
        "The number of indices of a family to copy at once, each with its own connections. Default: 1"},
       {ArgumentKind::flag, "--dry_run", "dry_run", false,
        "Print what the run would delete, copy and skip, and change nothing"},
       {ArgumentKind::flag, "--catch_up", "catch_up", false,
        "Copy again every recorded index whose document count differs between the servers"},
       report_option()});
}

// Verify has no version, batch or shard rows, so read_verify_options must not ask for them:
// reading a name that the parsed record does not hold fails.
std::vector<ArgumentRow> verify_argument_rows() {
  return joined(migration_argument_rows(), {{ArgumentKind::flag, "--content", "content", false,
                                             "Also compare every document's content, not only the counts"},
                                            report_option()});
}

// Each pass moves the list built so far into joined and takes back the longer one, giving the
// command's own rows, then the source_ options, then the destination_ options. The masked echo of
// the arguments is made from this full list.
std::vector<ArgumentRow> with_connection_options(std::vector<ArgumentRow> own) {
  for (const char* prefix : k_migration_connection_prefixes)
    own = joined(std::move(own), connection_option_rows(prefix));
  return own;
}

// The alias answer has one member per matching index, so the member count is the number of
// matches: 0 and 2 both fail, and only 1 passes. A name that matches several indices must stop
// here, because migrate_single_index copies one index to one destination name.
void check_source_tag_index(ElasticClient& source, const std::string& name) {
  rapidjson::Document matches = get_alias(source, name, true);
  if (matches.MemberCount() == 0) throw RunFailure("No source index found matching source tag index.");
  if (matches.MemberCount() > 1)
    throw RunFailure("Found " + std::to_string(matches.MemberCount()) +
                     " matching tag indices. Exactly 1 tag index must be spcified.");
}
