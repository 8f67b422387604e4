// The block pool and the files in flight: a block freed within a run is
// taken again by the next file (and never leaks what that file held into
// its result), the pool stays within its limit, and a stage spreads over
// the threads only when the files in flight leave some idle.
#include "imaging/BlockPool.h"
#include "imaging/FilesInFlight.h"
#include "imaging/PixelBlock.h"
#include "imaging/fastdecode/FastDecode.h"
#include "tests/support/FastDecodeExpected.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using korvane::BlockPoolNow;
using korvane::CBlockPoolScope;
using korvane::PooledBlock;

constexpr size_t kMiB = size_t{1} << 20;

TEST(BlockPool, KeepsFreedBlocksOnlyWithinAScope) {
    const uint64_t takenBefore = BlockPoolNow().taken;
    {
        // Of no multiple of the alignment it is given (a huge page).
        PooledBlock block = PooledBlock::Take(5 * kMiB + 3);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.capacity(), 5 * kMiB + 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % (2 * kMiB), 0u);
    }
    EXPECT_EQ(BlockPoolNow().kept, 0u) << "no run: a freed block goes back at once";
    {
        const CBlockPoolScope scope(64 * kMiB);
        unsigned char* first = nullptr;
        {
            PooledBlock block = PooledBlock::Take(3 * kMiB);
            ASSERT_FALSE(block.empty());
            first = block.data();
        }
        EXPECT_GE(BlockPoolNow().kept, 3 * kMiB);
        // A little smaller still fits the kept block; it is the same memory.
        PooledBlock again = PooledBlock::Take(3 * kMiB - 4096);
        EXPECT_EQ(again.data(), first);
        EXPECT_GE(again.capacity(), 3 * kMiB - 4096);
        EXPECT_EQ(BlockPoolNow().taken, takenBefore + 1);
        // Less than half of it takes a block of its own.
        PooledBlock small = PooledBlock::Take(kMiB);
        EXPECT_NE(small.data(), first);
    }
    EXPECT_EQ(BlockPoolNow().kept, 0u) << "the last scope frees what the pool kept";
    EXPECT_EQ(BlockPoolNow().inUse, 0u);
}

TEST(BlockPool, StaysWithinItsLimit) {
    const CBlockPoolScope scope(20 * kMiB);
    {
        std::vector<PooledBlock> blocks;
        for (int i = 0; i < 4; ++i)
            blocks.push_back(PooledBlock::Take(8 * kMiB));
        EXPECT_EQ(BlockPoolNow().inUse, 32 * kMiB);
    }
    // Two of the four fit the limit; the others went back to the system.
    EXPECT_EQ(BlockPoolNow().kept, 16 * kMiB);
    // A larger block drops kept ones so that the sum stays within the limit.
    PooledBlock large = PooledBlock::Take(12 * kMiB);
    const auto state = BlockPoolNow();
    EXPECT_LE(state.inUse + state.kept, 20 * kMiB);
    EXPECT_EQ(state.inUse, large.capacity());
}

TEST(BlockPool, SmallBlocksAreNotKept) {
    const CBlockPoolScope scope(64 * kMiB);
    { PooledBlock block = PooledBlock::Take(korvane::kPooledBlockMin - 1); }
    EXPECT_EQ(BlockPoolNow().kept, 0u);
}

TEST(BlockPool, PixelBlockCountsItsBytesWhateverItsRoom) {
    const CBlockPoolScope scope(64 * kMiB);
    const size_t before = korvane::PixelBytes::live.load();
    {
        korvane::PixelBlock block = korvane::PixelBlock::Allocate(5 * kMiB + 3);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.size(), 5 * kMiB + 3);
        EXPECT_EQ(korvane::PixelBytes::live.load(), before + 5 * kMiB + 3);
        korvane::PixelBlock moved = std::move(block);
        EXPECT_EQ(korvane::PixelBytes::live.load(), before + 5 * kMiB + 3);
    }
    EXPECT_EQ(korvane::PixelBytes::live.load(), before);
}

TEST(FilesInFlight, OneThreadAFileOnceTheFilesFillTheArena) {
    tbb::task_arena arena(4);
    arena.execute([] {
        std::vector<std::optional<korvane::CFileInFlight>> files(4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(korvane::ThreadsForOneFile(), 4) << i << " files in flight";
            files[i].emplace();
        }
        EXPECT_EQ(korvane::ThreadsForOneFile(), 1);
        files[0].reset();
        EXPECT_EQ(korvane::ThreadsForOneFile(), 4) << "the tail of a run";
    });
}

// A file is on the critical path when, on one thread, it would still work
// after the run's other bytes had been shared among the other threads.
TEST(FilesInFlight, CriticalPathIsAFileOfAtLeastTheBytesLeftOverTheThreads) {
    struct Case {
        uint64_t file, left;
        int threads;
        bool critical;
    };
    const Case cases[] = {
        {16, 57, 7, true},   // the largest photograph at the start of the run
        {8, 57, 7, false},   // just short of a seventh
        {57, 57, 1, false},  // one thread has nothing to spread over
        {10, 70, 7, true},   // exactly a seventh
        {9, 70, 7, false},
        {3, 3, 15, true},  // the last file of the run
        {1, 0, 7, false},  // the run does not know what is left
        {0, 0, 7, false},
        {uint64_t{1} << 40, uint64_t{1} << 44, 16, true},  // large sizes do not overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(korvane::OnTheCriticalPath(c.file, c.left, c.threads), c.critical)
            << c.file << " of " << c.left << " bytes left on " << c.threads << " threads";
}

// The file on the critical path spreads while the others fill the arena;
// the others keep to one thread, and a thread's mark ends with its file.
TEST(FilesInFlight, TheCriticalFileSpreadsWhileTheOthersFillTheArena) {
    tbb::task_arena arena(4);
    arena.execute([&] {
        std::vector<std::optional<korvane::CFileInFlight>> others(3);
        for (auto& other : others)
            other.emplace();
        {
            const korvane::CFileInFlight critical(true);
            EXPECT_EQ(korvane::ThreadsForOneFile(), 4) << "on the critical file's thread";
            // Another thread of the arena runs another file: no mark there.
            std::atomic<int> otherThreadSaw{0};
            std::thread other(
                [&] { arena.execute([&] { otherThreadSaw = korvane::ThreadsForOneFile(); }); });
            other.join();
            EXPECT_EQ(otherThreadSaw.load(), 1) << "another thread of the full arena";
        }
        EXPECT_EQ(korvane::ThreadsForOneFile(), 4) << "three files in flight";
        const korvane::CFileInFlight small;
        EXPECT_EQ(korvane::ThreadsForOneFile(), 1) << "four small files in flight";
        {
            const korvane::CFileInFlight critical(true);
            EXPECT_EQ(korvane::ThreadsForOneFile(), 4);
            {
                const korvane::CFileInFlight nested;
                EXPECT_EQ(korvane::ThreadsForOneFile(), 1) << "a small file on the same thread";
            }
            EXPECT_EQ(korvane::ThreadsForOneFile(), 4) << "the critical file's mark is back";
        }
        EXPECT_EQ(korvane::ThreadsForOneFile(), 1) << "the mark ended with its file";
    });
}

// One korvane-batch run, files of different sizes, progressions and
// subsamplings: each takes blocks the files before it freed, and each
// result is what a run of that file alone gives.
struct PictureCase {
    const char* name;
    int width, height;
    bool progressive;
    int hSampling, vSampling;  // the first component's; 0: the library's 2x2
    int components;
};

const PictureCase kPictures[] = {
    {"large-420-progressive.jpg", 1600, 1200, true, 0, 0, 3},
    {"smaller-420-progressive.jpg", 1280, 960, true, 0, 0, 3},
    {"444-progressive.jpg", 1200, 1000, true, 1, 1, 3},
    {"422-baseline.jpg", 1400, 1000, false, 2, 1, 3},
    {"grey-progressive.jpg", 1100, 900, true, 0, 0, 1},
    {"small-420-progressive.jpg", 1024, 1000, true, 0, 0, 3},
};

JpegRecipe RecipeOf(const PictureCase& c, unsigned seed) {
    JpegRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.components = c.components;
    recipe.inSpace = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    recipe.progressive = c.progressive;
    recipe.hSampling = c.hSampling;
    recipe.vSampling = c.vSampling;
    recipe.quality = 95;
    recipe.seed = seed;
    return recipe;
}

// The decoder alone, on one thread and on several: a coefficient plane on
// an earlier file's block starts from zero as a fresh one does. (Through
// the program a plane left dirty would not show: the scans then fail to
// decode and libjpeg decodes the file instead.)
TEST(BlockPool, AReusedPlaneDecodesAsAFreshOne) {
    const CBlockPoolScope scope(1ull << 30);
    for (const bool parallel : {false, true}) {
        unsigned seed = 1;
        for (const PictureCase& c : kPictures) {
            SCOPED_TRACE(std::string(c.name) + (parallel ? ", several threads" : ", one thread"));
            const Bytes file = MakeJpeg(RecipeOf(c, seed++));
            const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
            ASSERT_TRUE(reference.ok);
            korvane::fastdecode::FastDecodeLimits limits;
            limits.memoryCap = 1ull << 34;
            limits.parallel = parallel;
            limits.progressiveOnly = false;
            korvane::Raster raster;
            ASSERT_EQ(korvane::fastdecode::DecodeFast(file.data(), file.size(),
                                                      ExpectedOf(reference), limits, raster),
                      korvane::fastdecode::FastDecodeResult::Decoded);
            ASSERT_EQ(raster.pixels.size(), reference.pixels.size());
            EXPECT_TRUE(
                std::equal(reference.pixels.begin(), reference.pixels.end(), raster.pixels.data()));
        }
    }
    EXPECT_GT(BlockPoolNow().taken, 0u) << "no block was taken again: nothing tested";
}

std::vector<std::string> WriteCases(const TempDir& dir, const std::string& folder) {
    MakeDir(dir / folder);
    std::vector<std::string> names;
    unsigned seed = 1;
    for (const PictureCase& c : kPictures) {
        WriteJpeg(dir / folder + "/" + c.name, RecipeOf(c, seed++));
        names.push_back(c.name);
    }
    return names;
}

class BlockReuseRun : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BlockReuseRun, EachFileGetsItsOwnBytes) {
    TempDir dir;
    const std::vector<std::string> names = WriteCases(dir, "in");
    const std::string list = dir / "list.txt";
    {
        std::ofstream out(list);
        for (const std::string& name : names)
            out << name << '\n';
    }
    // Two jobs: with one, the run leaves its blocks to the allocator.
    std::vector<std::string> together = {KorvaneBatchPath(), "--jobs", "2", "--files-from", list};
    for (const std::string& option : GetParam())
        together.push_back(option);
    together.push_back(dir / "in");
    together.push_back(dir / "together");
    const ProgramResult run = RunProgram(together);
    ASSERT_EQ(run.status, 0) << run.err;

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string alone = dir / ("alone-" + name);
        MakeDir(alone + "-in");
        WriteBytes(alone + "-in/" + name, ReadBytes(dir / "in/" + name));
        std::vector<std::string> args = {KorvaneBatchPath(), "--jobs", "1"};
        for (const std::string& option : GetParam())
            args.push_back(option);
        args.push_back(alone + "-in");
        args.push_back(alone + "-out");
        const ProgramResult single = RunProgram(args);
        ASSERT_EQ(single.status, 0) << single.err;
        const Bytes expected = ReadBytes(alone + "-out/" + name);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(ReadBytes(dir / "together/" + name) == expected)
            << "the result differs from the file's own run";
    }
}

INSTANTIATE_TEST_SUITE_P(Options, BlockReuseRun,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--resize", "900"}),
                         [](const auto& test) { return test.param.empty() ? "plain" : "resize"; });

}  // namespace
