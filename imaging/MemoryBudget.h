#pragma once

#include "imaging/JpegDecoder.h"

#include <cstdint>
#include <string>

namespace korvane {

// How much memory the road of one file may take, and what a picture needs.

// No limit of that kind.
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

// 60 % of the smallest of: physical memory, RLIMIT_AS, and the memory
// cgroup's limits (v2 memory.max and memory.high, v1 limit_in_bytes). The
// margin leaves room for the program itself and for what the estimate does
// not count. Read once per process.
uint64_t DefaultMemoryBudget();

// The same rule on given limits (kNoMemoryLimit where there is none).
uint64_t BudgetFromLimits(uint64_t physical, uint64_t addressSpace, uint64_t cgroup);

// The tightest memory limit of this process's cgroup, kNoMemoryLimit when
// there is none. The paths are parameters so that a test can give a tree.
uint64_t CgroupMemoryLimit(const std::string& procSelfCgroup = "/proc/self/cgroup",
                           const std::string& cgroupRoot = "/sys/fs/cgroup");

// A size as a user writes it: digits with an optional K, M, G or T (powers
// of 1024, any letter case, an optional trailing B or iB). False with a
// reason for anything else, for 0 and for values beyond 64 bits.
bool ParseMemorySize(const std::string& text, uint64_t& bytes, std::string& error);

// What a lossless re-coding of one file needs at its peak: its coefficient
// planes (2 bytes a sample, as at 4:4:4) twice (a turned copy, or the
// writer's blocks in coding order with their masks), and the file's bytes
// in memory twice beside the source's. Saturates instead of wrapping.
uint64_t EstimateLosslessJobBytes(const JpegHeader& header, uint64_t sourceBytes);

// What one file needs at its peak, from its header and the size it will be
// encoded at: the decoded raster with a multi-scan source's coefficient
// arrays (their real block sizes, from the header), the resized or turned
// copy, the encoder's coefficient buffer (optimised Huffman tables need the
// whole picture, 2 bytes a sample), and the file's bytes in memory twice.
// Rounded up rather than down: an estimate too low lets files crowd memory.
// Saturates instead of wrapping.
uint64_t EstimateJobBytes(const JpegHeader& header, uint64_t outWidth, uint64_t outHeight,
                          uint64_t sourceBytes);

// The reason of a file whose estimate is beyond the whole budget.
const char* TooLargeReason();

}  // namespace korvane
