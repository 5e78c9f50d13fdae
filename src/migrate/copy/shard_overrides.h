#pragma once

#include <optional>

// The shard and replica counts destination indices are created with, where
// they override the source index's.
struct ShardOverrides {
  std::optional<long long> number_of_shards;
  std::optional<long long> number_of_replicas;
};
