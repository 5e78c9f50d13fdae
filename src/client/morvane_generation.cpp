#include "client/morvane_generation.h"

#include "run_failure.h"

namespace {

const MorvaneGeneration k_generations[] = {
    {2, 2, scan_v2, nullptr, "index_mappings/v2"},
    {3, 7, scan_v3, bulk_v3, "index_mappings/v3"},
};

}  // namespace

const MorvaneGeneration* find_generation(long long morvane_version) {
  for (const auto& entry : k_generations)
    if (entry.morvane_version == morvane_version) return &entry;
  return nullptr;
}

const MorvaneGeneration& generation(long long morvane_version) {
  const MorvaneGeneration* found = find_generation(morvane_version);
  if (!found) throw RunFailure("Unspported Morvane version " + std::to_string(morvane_version));
  return *found;
}
