#include "migrate/migration_arguments.h"

#include <rapidjson/document.h>

#include "run_failure.h"

namespace {

struct NamedIndex {
  const char* name;     // the argument holding the index name
  const char* skipped;  // the flag that skips its phase
  const char* what;
};

const NamedIndex k_phase_indices[] = {
    {"tag_index_name", "skip_tags", "tag definition index name (-t/--tag_index_name)"},
    {"annotation_index_name", "skip_annotations", "annotation index name (-a/--annotation_index_name)"},
    {"data_index_name", "skip_data", "data index name (-d/--data_index_name)"},
};

}  // namespace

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

ArgumentRow report_option() {
  return {ArgumentKind::text, "--report", "report", std::nullopt, "Write a JSON report of the run to this file"};
}

void check_index_names(const ParsedArguments& args) {
  for (const auto& phase : k_phase_indices)
    if (!args.flag(phase.skipped) && args.text(phase.name).empty())
      throw RunFailure(std::string("The ") + phase.what + " is empty: it would match every index.");
}

bool every_phase_skipped(const ParsedArguments& args) {
  for (const auto& phase : k_phase_indices)
    if (!args.flag(phase.skipped)) return false;
  return true;
}

std::string tag_index_name_at_destination(const ParsedArguments& args) {
  auto new_name = args.optional_text("new_tag_index_name");
  return new_name && !new_name->empty() ? *new_name : args.text("tag_index_name");
}

void check_source_tag_index(ElasticClient& source, const std::string& name) {
  rapidjson::Document matches = get_alias(source, name, true);
  if (matches.MemberCount() == 0) throw RunFailure("No source index found matching source tag index.");
  if (matches.MemberCount() > 1)
    throw RunFailure("Found " + std::to_string(matches.MemberCount()) +
                     " matching tag indices. Exactly 1 tag index must be spcified.");
}
