/*
 * Defines the fixed table of phases and lends it out as a span over static storage, so pointers to
 * its rows stay valid after phases() returns.
 */
#include "migrate/phase.h"

namespace {

// Tests index the rows by position, so reordering them breaks more than the run order.
const Phase k_phases[] = {
    {PhaseShape::single_index, "tag_index_name", "new_tag_index_name", "skip_tags",
     "tag definition index name (-t/--tag_index_name)", "Tag definition index", MappingKind::tag, no_transform, true},
    {PhaseShape::family, "annotation_index_name", nullptr, "skip_annotations",
     "annotation index name (-a/--annotation_index_name)", "Annotation indices", MappingKind::annotation, no_transform,
     false},
    {PhaseShape::family, "data_index_name", nullptr, "skip_data", "data index name (-d/--data_index_name)",
     "Data indices", MappingKind::data, transform_2_to_3, true},
};

}  // namespace

std::span<const Phase> phases() { return k_phases; }

std::string skip_option(const Phase& phase) { return std::string("--") + phase.skip_flag; }
