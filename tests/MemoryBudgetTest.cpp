/*
 * Checks how a memory budget is found and how a job's need is estimated against it. A budget comes
 * from a size the user writes or from the smallest of the system's limits, cgroup files among
 * them; the estimate comes from the picture's header, the target size and the file size. Limits
 * are passed as arguments or written into a temporary tree, so only the checks of the default
 * budget depend on the machine.
 */
#include "imaging/MemoryBudget.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace korvane;

namespace {

struct SizeCase {
    const char* name;
    const char* text;
    bool ok;
    uint64_t bytes;
};

class ParseMemorySizeCases : public testing::TestWithParam<SizeCase> {};

TEST_P(ParseMemorySizeCases, ReadsWhatAUserWrites) {
    const SizeCase& c = GetParam();
    uint64_t bytes = 7;
    std::string error;
    EXPECT_EQ(ParseMemorySize(c.text, bytes, error), c.ok) << error;
    if (c.ok)
        EXPECT_EQ(bytes, c.bytes);
    else
        EXPECT_FALSE(error.empty());
}

// Units are powers of 1024, with or without B or iB. The last two cases both come to 2^64, one
// more than 64 bits can hold: once written out, and once as 17179869184 = 2^34 times 2^30, where
// the digits alone still fit.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseMemorySizeCases,
    testing::Values(
        SizeCase{"PlainBytes", "1500000000", true, 1500000000ull},
        SizeCase{"Kilo", "64k", true, 64ull << 10}, SizeCase{"Mega", "512M", true, 512ull << 20},
        SizeCase{"Giga", "2G", true, 2ull << 30}, SizeCase{"Tera", "1T", true, 1ull << 40},
        SizeCase{"WithB", "2GB", true, 2ull << 30}, SizeCase{"WithIB", "3MiB", true, 3ull << 20},
        SizeCase{"BytesWithB", "100B", true, 100}, SizeCase{"Empty", "", false, 0},
        SizeCase{"Zero", "0", false, 0}, SizeCase{"ZeroGiga", "0G", false, 0},
        SizeCase{"Negative", "-1G", false, 0}, SizeCase{"Fraction", "1.5G", false, 0},
        SizeCase{"UnknownUnit", "5X", false, 0}, SizeCase{"TrailingJunk", "5Gx", false, 0},
        SizeCase{"Space", "5 G", false, 0},
        SizeCase{"Beyond64Bits", "18446744073709551616", false, 0},
        SizeCase{"UnitBeyond64Bits", "17179869184G", false, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The expected values divide before they multiply, and the rounding depends on that order:
// 1073741824 / 100 * 60 = 10737418 * 60 = 644245080. With no limit at all the result stays
// kNoMemoryLimit, not 60 percent of it.
TEST(MemoryBudget, SixtyPercentOfTheSmallestLimit) {
    const uint64_t giga = 1ull << 30;
    EXPECT_EQ(BudgetFromLimits(10 * giga, kNoMemoryLimit, kNoMemoryLimit), 10 * giga / 100 * 60);
    EXPECT_EQ(BudgetFromLimits(10 * giga, 2 * giga, kNoMemoryLimit), 2 * giga / 100 * 60);
    EXPECT_EQ(BudgetFromLimits(10 * giga, 4 * giga, giga), giga / 100 * 60);
    EXPECT_EQ(BudgetFromLimits(kNoMemoryLimit, kNoMemoryLimit, kNoMemoryLimit), kNoMemoryLimit);
    EXPECT_GT(DefaultMemoryBudget(), 0u);
    // Further limits can only lower the smallest one, so the default may not exceed what the
    // cgroup limit alone allows.
    EXPECT_LE(DefaultMemoryBudget(),
              BudgetFromLimits(kNoMemoryLimit, kNoMemoryLimit, CgroupMemoryLimit()));
}

JpegHeader Header(int width, int height, int components, uint64_t coefficientBytes) {
    JpegHeader header;
    header.width = width;
    header.height = height;
    header.components = components;
    header.progressive = coefficientBytes != 0;
    header.coefficientBytes = coefficientBytes;
    return header;
}

TEST(MemoryBudget, AHundredMegapixelPhotoFitsAMachineOf24Gigabytes) {
    const uint64_t budget = BudgetFromLimits(24ull << 30, kNoMemoryLimit, kNoMemoryLimit);
    // Progressive 4:2:0: full-size luma blocks, chroma at half in both ways.
    const uint64_t coefficients = (1500ull * 1050 + 2 * 750ull * 525) * 64 * 2;
    EXPECT_LE(EstimateJobBytes(Header(12000, 8400, 3, coefficients), 12000, 8400, 60ull << 20),
              budget);
    // The raster alone, 65000 * 65000 * 3 or about 12.7 billion bytes, would fit the budget of
    // about 15.5 billion; the encoder's four times that does not.
    EXPECT_GT(EstimateJobBytes(Header(65000, 65000, 3, 0), 65000, 65000, 0), budget);
}

TEST(MemoryBudget, TheEstimateIsThePeakStageAndTheFileTwice) {
    // Decode: raster 100 + coefficients 512; resize 100 + 25; turn 50;
    // encode 4 * 25. The peak is the decode, then the source twice.
    EXPECT_EQ(EstimateJobBytes(Header(10, 10, 1, 512), 5, 5, 7), 612u + 14u);
    // Upscaling: the encoder's buffers for the target lead.
    EXPECT_EQ(EstimateJobBytes(Header(10, 10, 1, 0), 20, 20, 0), 4u * 400u);
    // The target's 2^80 pixels do not fit in 64 bits. The estimate must stop at the largest value,
    // since a wrapped one could look small enough for a budget.
    EXPECT_EQ(EstimateJobBytes(Header(1 << 30, 1 << 30, 3, 0), 1ull << 40, 1ull << 40, 1),
              UINT64_MAX);
}

TEST(MemoryBudget, AResizeTargetBeyondTheBudgetCounts) {
    EXPECT_LE(EstimateJobBytes(Header(64, 48, 3, 0), 1024, 768, 0), 1ull << 30);
    // The target's raster is 100000 * 75000 * 3 = 22.5 billion bytes, more than 2^34, though the
    // source has just 64 x 48 pixels.
    EXPECT_GT(EstimateJobBytes(Header(64, 48, 3, 0), 100000, 75000, 0), 1ull << 34);
}

// Cgroup files as the kernel shows them, in a tree the test owns.
struct CgroupCase {
    const char* name;
    const char* procSelfCgroup;
    std::vector<std::pair<const char*, const char*>> files;
    uint64_t limit;
};

class CgroupLimitCases : public testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimitCases, TakesTheTightestLimit) {
    const CgroupCase& c = GetParam();
    TempDir root;
    WriteText(root / "cgroup", c.procSelfCgroup);
    for (const auto& [path, text] : c.files) {
        const std::string full = root / path;
        // The listed paths lie in subfolders, which must exist before the file can be written.
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        WriteText(full, text);
    }
    EXPECT_EQ(CgroupMemoryLimit(root / "cgroup", root.path()), c.limit);
}

// A version 2 line begins with 0:: and leads to memory.max and memory.high, of which the lower
// counts. In version 1 the line naming the memory controller gives the path. The word max, an
// absent file and text that is no number all mean no limit.
INSTANTIATE_TEST_SUITE_P(
    Table, CgroupLimitCases,
    testing::Values(
        CgroupCase{
            "V2Max", "0::/user/app\n", {{"user/app/memory.max", "1073741824\n"}}, 1ull << 30},
        CgroupCase{"V2MaxMeansNone", "0::/a\n", {{"a/memory.max", "max\n"}}, kNoMemoryLimit},
        CgroupCase{"V2HighTighter",
                   "0::/a\n",
                   {{"a/memory.max", "2000000\n"}, {"a/memory.high", "1000000\n"}},
                   1000000},
        CgroupCase{"V1Memory",
                   "4:memory:/job\n1:cpu:/\n",
                   {{"memory/job/memory.limit_in_bytes", "5000000\n"}},
                   5000000},
        CgroupCase{"NoFiles", "0::/gone\n", {}, kNoMemoryLimit},
        CgroupCase{"Garbage", "0::/a\n", {{"a/memory.max", "lots\n"}}, kNoMemoryLimit}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
