#pragma once

#include <optional>
#include <span>
#include <string>

#include "migrate/copy/sample_transform.h"
#include "migrate/copy/shard_overrides.h"
#include "migrate/mapping_resources.h"

// The phases of a migration as one table, read by the run, its dry run,
// verify and the checks of the arguments: a new kind of index to migrate is
// a new row.

// A phase copies one index named in full, or a family of time-series
// indices: every index whose name ends with the phase's index name.
enum class PhaseShape { single_index, family };

struct Phase {
  PhaseShape shape;
  const char* name_argument;    // holds the phase's index name
  const char* renamed_by;       // holds the index's name at the destination, or nullptr: the source's
  const char* skip_flag;        // skips the phase
  const char* named;            // the index name's argument as a failure names it
  const char* title;            // heads the phase in the dry run's plan
  MappingKind mapping;          // of every destination index the phase creates
  DocumentTransform transform;  // what a copy does to each document
  bool takes_shard_overrides;   // --number_of_shards and --number_of_replicas apply
};

// The tag definition index, the annotation indices, the data indices: in the
// order a migration runs them.
std::span<const Phase> phases();

// "--" and the phase's skip flag.
std::string skip_option(const Phase& phase);
