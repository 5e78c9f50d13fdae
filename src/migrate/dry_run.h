#pragma once

#include "migrate/copy/index_copy.h"
#include "migrate/migration_options.h"

namespace migrate {

// The plan of a migration with these options, on standard output: for each
// phase the indices it would delete at the destination, copy (with their
// document counts) and skip as recorded, then the totals. Makes the checks
// the run makes before its first change, and fails where it would; changes
// nothing on either server nor in the working directory.
void print_plan(const MigrationOptions& options, const CopyRun& copy);

}  // namespace migrate
