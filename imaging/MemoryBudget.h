#pragma once

#include <cstdint>
#include <string>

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

// Bytes that decoding, resizing and encoding one picture hold at the peak:
//  - the decoded raster: width * height * components;
//  - for a progressive (multi-scan) source, libjpeg's whole-image
//    coefficient array: 64 coefficients of 2 bytes per block, taken here at
//    1x1 sampling (width * height * components * 2), an upper bound;
//  - the raster after resize or turn, alive together with the first:
//    outWidth * outHeight * components;
//  - the encoder's whole-image coefficient buffer for optimised Huffman
//    tables: outWidth * outHeight * components * 2 (1x1, an upper bound).
// Saturates at UINT64_MAX instead of wrapping.
uint64_t EstimateDecodeBytes(uint64_t width, uint64_t height, int components, bool progressive,
                             uint64_t outWidth, uint64_t outHeight);

// The resize stage's check before it allocates the target raster: false with
// "too large for the memory budget" when the source raster, the target
// raster and the encoder's buffer for it do not fit.
bool FitsResizeBudget(uint64_t width, uint64_t height, int components, uint64_t targetWidth,
                      uint64_t targetHeight, uint64_t budget, std::string* reason);

inline constexpr const char* kTooLargeReason = "too large for the memory budget";
