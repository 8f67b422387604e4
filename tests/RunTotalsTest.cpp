/*
 * Runs whole batches through a recording host and compares the totals each run hands over with a
 * source tree whose outcomes are known in advance. The fixture builds that tree afresh for each
 * test: one file to recompress, one to keep as its source, one to fail, another in a subfolder,
 * and three that are not pictures to process. The host appends one totals entry per run, so a
 * second run on the same host is read at index 1 and meets the results of the first.
 */
#include "tests/support/JpegFixtures.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <map>

using namespace korvane;

namespace {

namespace fs = std::filesystem;

uint64_t SizeOf(const std::string& path) {
    return fs::file_size(path);
}

// Noise at a low quality: its re-encoding at the default quality is larger.
JpegRecipe NoiseAtLowQuality() {
    JpegRecipe recipe;
    recipe.quality = 30;
    return recipe;
}

class RunTotalsTest : public testing::Test {
protected:
    TempDir dir;
    RecordingHost host;
    std::string src = dir / "src";
    std::string dst = dir / "dst";

    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
        host.m_strSourceFolder = src;
        host.m_strResultFolder = dst;
        host.m_bSubfolders = true;
        // A picture that shrinks, one that would grow (kept as its source), a
        // broken one, a folder with another, and files of other kinds.
        WritePhoto(src + "/shrinks.jpg", 64, 48, 1, 98);
        WriteJpeg(src + "/grows.jpg", NoiseAtLowQuality(), MakeNoise(64 * 48 * 3, 12345));
        WriteText(src + "/broken.jpg", "not a picture");
        MakeDir(src + "/sub");
        WritePhoto(src + "/sub/deep.jpg", 40, 30, 3, 98);
        WriteText(src + "/notes.txt", "x");
        WriteText(src + "/sub/photo.png", "x");
        // Together with notes.txt and photo.png this makes the three files expected in leftOut:
        // the .jpe ending is not taken as a picture to process.
        WriteText(src + "/sub/c.jpe", "x");
    }
};

TEST_F(RunTotalsTest, CountsEachOutcomeAndTheBytesOfTheResultsWritten) {
    host.RunBatch();
    ASSERT_EQ(host.totals.size(), 1u);
    const RunTotals& totals = host.totals[0];
    // The four are shrinks, grows, broken and sub/deep. Succeeded is recompressed plus keptSource,
    // 2 + 1 = 3, and broken.jpg is the one failure.
    EXPECT_EQ(totals.counted, 4);
    EXPECT_EQ(totals.succeeded, 3);
    EXPECT_EQ(totals.recompressed, 2);
    EXPECT_EQ(totals.keptSource, 1);
    EXPECT_EQ(totals.skipped, 0);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(totals.leftOut, 3);
    EXPECT_FALSE(totals.stopped);
    uint64_t before = 0, after = 0;
    // broken.jpg is missing from the sums because a failed file adds to neither byte total.
    for (const char* name : {"shrinks.jpg", "grows.jpg", "sub/deep.jpg"}) {
        before += SizeOf(src + "/" + name);
        after += SizeOf(dst + "/" + name);
    }
    EXPECT_EQ(totals.bytesBefore, before);
    EXPECT_EQ(totals.bytesAfter, after);
    EXPECT_LT(after, before);

    // A rerun that leaves every current result alone skips them.
    host.m_bSkipExisting = true;
    host.RunBatch();
    ASSERT_EQ(host.totals.size(), 2u);
    // Three and not four: broken.jpg left no result in the first run, so there is nothing to skip
    // for it.
    EXPECT_EQ(host.totals[1].skipped, 3);
    EXPECT_EQ(host.totals[1].recompressed, 0);
    EXPECT_EQ(host.totals[1].bytesBefore, 0u);
}

TEST_F(RunTotalsTest, ADryRunDecidesEveryFileAndWritesNothing) {
    WritePhoto(dst + "/shrinks.jpg", 8, 8, 4, 90);
    struct stat st;
    // The planted result gets the source's own access and modification times, to the nanosecond.
    // It is then planned as SkipExisting although its picture is 8 x 8 and not 64 x 48.
    ASSERT_EQ(stat((src + "/shrinks.jpg").c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (dst + "/shrinks.jpg").c_str(), times, 0), 0);
    mkfifo((src + "/fifo.jpg").c_str(), 0600);
    const auto before = ListTree(dir.path());

    host.m_bDryRun = true;
    host.m_bSkipExisting = true;
    host.RunBatch();

    EXPECT_EQ(ListTree(dir.path()), before);
    EXPECT_TRUE(host.messages.empty());
    std::map<std::string, PlannedAction> actions;
    for (const auto& planned : host.planned)
        actions[fs::relative(planned.path, src).string()] = planned.action;
    EXPECT_EQ(actions, (std::map<std::string, PlannedAction>{
                           {"shrinks.jpg", PlannedAction::SkipExisting},
                           {"grows.jpg", PlannedAction::Process},
                           {"broken.jpg", PlannedAction::Process},
                           {"fifo.jpg", PlannedAction::NotRegularFile},
                           {"sub/deep.jpg", PlannedAction::Process},
                       }));
    ASSERT_EQ(host.totals.size(), 1u);
    // Planned counts the Process entries only: grows, broken and sub/deep. A dry run does not find
    // out that broken.jpg is no picture.
    EXPECT_EQ(host.totals[0].planned, 3);
    EXPECT_EQ(host.totals[0].skipped, 1);
}

}  // namespace
