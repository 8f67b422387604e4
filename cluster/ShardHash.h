#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Splitting one source tree over many processes (a job array, GNU parallel,
// an indexed job): every file belongs to exactly one of N shards, decided by
// its path relative to the source folder alone, so that every machine and
// every rerun agrees without talking to the others.

// The 64-bit hash of a relative path: its bytes as they are, '/'-separated,
// without a leading "./".
uint64_t ShardHashOf(std::string_view relativePath);

// The shard (0 .. shardCount-1) that owns the relative path.
int ShardOf(std::string_view relativePath, int shardCount);

// "K/N": this process does shard K of N. The default owns every file.
struct Shard {
    int index = 0;
    int count = 1;
    bool operator==(const Shard&) const = default;
};

// Shard counts beyond this are a typing error rather than a cluster.
inline constexpr int kMaxShardCount = 1000000;

bool Owns(const Shard& shard, std::string_view relativePath);

// Parses "K/N" (decimal digits only, 0 <= K < N <= kMaxShardCount); on a bad
// value returns false with a one-line explanation in error.
bool ParseShardOption(std::string_view text, Shard& shard, std::string& error);

}  // namespace korvane
