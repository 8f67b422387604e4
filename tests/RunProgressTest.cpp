// The progress a run shows follows the files as they end, while the
// accounting (success count, failure lines, summary) keeps the walk order.
#include "batch/RunProgress.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// Small pictures, of which the first in walk order is made large and the
// second broken: the large one starts first and ends long after the small
// ones, and the broken one's failure line waits for the large one.
struct LargeFirstFolder {
    std::string large, broken;
    int files = 0;
    uint64_t jpegBytes = 0;
};

LargeFirstFolder MakeLargeFirstFolder(const std::string& folder, int small) {
    MakeDir(folder);
    for (int i = 0; i < small + 2; ++i)
        WritePhoto(folder + "/p" + std::to_string(i) + ".jpg", 40, 30, i + 1);
    const std::vector<std::string> order = ListingOrder(folder);
    LargeFirstFolder made;
    made.large = folder + "/" + order[0];
    made.broken = folder + "/" + order[1];
    // Rewritten in place: the listing keeps its order.
    JpegRecipe recipe;
    recipe.width = 3000;
    recipe.height = 2000;
    recipe.quality = 98;
    WriteJpeg(made.large, recipe, MakeNoise(3000 * 2000 * 3, 7));
    WriteText(made.broken, "not a picture");
    made.files = small + 2;
    for (const std::string& name : order)
        made.jpegBytes += fs::file_size(folder + "/" + name);
    return made;
}

TEST(RunProgress, TimeLeftFollowsTheBytes) {
    const struct {
        RunProgress progress;
        double elapsed, left;
    } cases[] = {
        {{0, 10, 0, 1000}, 1.0, -1},
        {{9, 10, 100, 1000}, 1.0, 9.0},  // nine small files, the large one in flight
        {{1, 10, 900, 1000}, 3.0, 1.0 / 3},
        {{2, 4, 0, 0}, 2.0, 2.0},  // no byte known: by the files
        {{5, 4, 1200, 1000}, 2.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress.filesEnded) + " " +
                     std::to_string(c.progress.bytesEnded));
        EXPECT_DOUBLE_EQ(RemainingSeconds(c.progress, c.elapsed), c.left);
    }
}

// Every file that ends moves the progress by one, entries left alone
// included, up to the count and the planned bytes; the success count and
// the failure keep the walk order.
TEST(RunProgress, EveryEndingMovesItByOneUpToTheCountAndTheBytes) {
    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    const LargeFirstFolder folder = MakeLargeFirstFolder(src, 12);
    fs::create_symlink(dir / "nowhere", src + "/dangling.jpg");  // left alone: cannot be examined
    MakeDir(dst);
    RecordingHost host;
    host.m_strSourceFolder = src;
    host.m_strResultFolder = dst;
    host.m_nJobs = 4;
    host.RunBatch();
    ASSERT_FALSE(host.progress.empty());
    const int total = folder.files + 1;
    ASSERT_EQ(host.progress.size(), static_cast<size_t>(total) + 1);
    for (size_t i = 0; i < host.progress.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.progress[i].filesEnded, static_cast<int>(i));
        EXPECT_EQ(host.progress[i].filesTotal, total);
        EXPECT_EQ(host.progress[i].bytesPlanned, folder.jpegBytes);
    }
    EXPECT_EQ(host.progress.back().bytesEnded, folder.jpegBytes);
    EXPECT_EQ(host.positions.back(), folder.files - 1);
    ASSERT_EQ(host.failures.size(), 2u);
}

// The largest count the progress line shows on a screen, or -1.
int ShownCount(const std::string& screen, int files) {
    const std::regex count("\\] (\\d+)/(\\d+) ");
    int shown = -1;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), count);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[2].str(), std::to_string(files));
        shown = std::max(shown, std::stoi((*it)[1].str()));
    }
    return shown;
}

// On a terminal: the line has counted the small files before the broken
// file's failure line, which waits for the large file's accounting. The
// large file is held at its header until the line has moved (or, should it
// never move, until every small result is there and the screen is quiet), so
// the small files end first on any machine.
TEST(RunProgress, TerminalLineMovesWhileTheLargestFileIsInFlight) {
    TempDir dir, hold;
    const std::string src = dir / "src", dst = dir / "dst";
    const LargeFirstFolder folder = MakeLargeFirstFolder(src, 20);
    MakeDir(dst);
    int status = -1;
    std::string lastScreen;
    bool released = false;
    const auto release = [&](const std::string& screen) {
        const bool quiet = screen == lastScreen;
        lastScreen = screen;
        if (released) return;
        const bool smallOnesDone = ListTree(dst).size() == static_cast<size_t>(folder.files - 2);
        if (ShownCount(screen, folder.files) >= 3 || (smallOnesDone && quiet)) {
            WriteText(hold / "release-all", "");
            released = true;
        }
    };
    const std::string screen =
        RunOnTerminal({"/usr/bin/env", std::string("LD_PRELOAD=") + KORVANE_HOLD_SHIM,
                       "KORVANE_HOLD_PICTURE=3000x2000", "KORVANE_HOLD_DIR=" + hold.path(),
                       "ASAN_OPTIONS=verify_asan_link_order=0", "LC_ALL=en_US.UTF-8",
                       KorvaneBatchPath(), "-j", "4", src, dst},
                      status, release);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(FileExists(hold / "held-1")) << "the large file was not held";
    const size_t failureLine = screen.find(folder.broken + ": ");
    ASSERT_NE(failureLine, std::string::npos) << screen;
    const std::string before = screen.substr(0, failureLine);
    // In the accounting order it would stand at the large file, the first.
    EXPECT_GE(ShownCount(before, folder.files), 3) << before;
    EXPECT_NE(screen.find(std::to_string(folder.files) + "/" + std::to_string(folder.files) + " "),
              std::string::npos)
        << screen;
}

}  // namespace
