#pragma once

#include <string>
#include <vector>

#include "elastic_client.h"
#include "subcommand_table.h"

// The arguments that name what a migration moves, shared by the commands that
// migrate and that verify a migration so both read the same historian the
// same way.

// The two server URLs, the three index names, the new tag index name and the
// three phase skips, in help order.
std::vector<ArgumentRow> migration_argument_rows();

// --report FILE, which migrate and verify both take.
ArgumentRow report_option();

// Refuses an empty index name for a phase that is not skipped: an unset shell
// variable would make a family of every index on both servers.
void check_index_names(const ParsedArguments& args);

// True when all three phases are skipped.
bool every_phase_skipped(const ParsedArguments& args);

// The tag index name at the destination: --new_tag_index_name when given and
// not empty, else the source's.
std::string tag_index_name_at_destination(const ParsedArguments& args);

// Fails unless the tag index name matches exactly one source index.
void check_source_tag_index(ElasticClient& source, const std::string& name);
