#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

void Photo(const std::string& path, int width = 64, int height = 48, unsigned seed = 1) {
    WritePhoto(path, width, height, seed);
}

class BatchCommandTest : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
    }
    ProgramResult Batch(std::vector<std::string> args) {
        args.insert(args.begin(), KorvaneBatchPath());
        return RunProgram(args);
    }
};

TEST_F(BatchCommandTest, BadCommandLinesExitWithTwoAndProcessNothing) {
    Photo(src + "/p.jpg");
    const std::vector<std::vector<std::string>> cases = {
        {"-q", "0", src, dst},
        {"-q", "101", src, dst},
        {"--quality", "abc", src, dst},
        {"-q", "-5", src, dst},
        {"-q", "", src, dst},
        {"-q"},
        {"--bogus", src, dst},
        {src},
        {src, dst, dst},
        {"--rotate", "90", src, dst},
        {"--resize", "x", src, dst},
        {"--quality=", src, dst},
        {"-r=1", src, dst},
        {" ", dst},
        {},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const ProgramResult result = Batch(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(result.err.find("korvane-batch: "), 0u);
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);  // one line
        EXPECT_TRUE(ListTree(dst).empty());
    }
}

TEST_F(BatchCommandTest, HelpAndVersion) {
    const ProgramResult help = Batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("사용법: korvane-batch"), std::string::npos);
    for (const char* option : {"--quality", "--subfolders", "--resize", "--rotate", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ProgramResult version = Batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korvane-batch 2.8.0.1\n");
}

TEST_F(BatchCommandTest, TextEmptyAndCutFilesInOneFolder) {
    WriteText(src + "/text.jpg", "just words\n");
    WriteBytes(src + "/empty.jpg", {});
    JpegRecipe recipe;
    recipe.width = 200;
    recipe.height = 150;
    const Bytes whole = MakeJpeg(recipe);
    WriteBytes(src + "/cut.jpg", Bytes(whole.begin(), whole.begin() + whole.size() * 2 / 3));

    const ProgramResult result = Batch({src, dst});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "3개의 파일중 1개 처리함\n");
    // No progress line without a terminal; one line for each failed file.
    // The lines come in listing order, which is the file system's.
    const std::string textLine = src + "/text.jpg: Not a JPEG file: starts with 0x6a 0x75\n";
    const std::string emptyLine = src + "/empty.jpg: Empty input file\n";
    EXPECT_TRUE(result.err == textLine + emptyLine || result.err == emptyLine + textLine)
        << result.err;
    EXPECT_EQ(ListTree(dst), std::vector<std::string>{"cut.jpg"});
    const DecodedJpeg cut = DecodeJpeg(ReadBytes(dst + "/cut.jpg"));
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.width, 200);
    EXPECT_EQ(cut.height, 150);
}

TEST_F(BatchCommandTest, ExitStatusFollowsTheOutcome) {
    EXPECT_EQ(Batch({src, dst}).out, "jpeg 파일 없음!\n");
    EXPECT_EQ(Batch({src, dst}).status, 0);

    Photo(src + "/a.jpg");
    MakeDir(src + "/s");
    Photo(src + "/s/b.jpg");
    const ProgramResult all = Batch({"-r", "--quality", "60", src, dst});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "2개의 파일 전부 처리 완료!\n");
    EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"a.jpg", "s/", "s/b.jpg"}));

    const std::string onlyText = dir / "only-text";
    MakeDir(onlyText);
    WriteText(onlyText + "/t.jpg", "text");
    const ProgramResult none = Batch({onlyText, dst});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "1개의 파일중 하나도 처리 못함!\n");
}

TEST_F(BatchCommandTest, QualityReachesTheEncoder) {
    Photo(src + "/a.jpg");
    ASSERT_EQ(Batch({"-q", "1", src, dst}).status, 0);
    const JpegStructure s = ParseJpegStructure(ReadBytes(dst + "/a.jpg"));
    ASSERT_FALSE(s.quantTables.empty());
    for (int q : s.quantTables[0])
        EXPECT_EQ(q, 255);
}

// Waits until the result folder holds at least one finished result.
bool WaitForFirstResult(const std::string& folder) {
    for (int i = 0; i < 2000; ++i) {
        for (const auto& name : ListTree(folder))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(BatchCommandTest, FirstInterruptStopsAfterTheCurrentFile) {
    // The whole run lasts long after its first result, however busy the
    // machine that watches for that result is.
    for (int i = 0; i < 30; ++i)
        Photo(src + "/p" + std::to_string(i) + ".jpg", 1600, 1200, i + 1);
    BackgroundProgram run({KorvaneBatchPath(), src, dst});
    ASSERT_TRUE(WaitForFirstResult(dst));
    run.Signal(SIGINT);
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 130);
    EXPECT_NE(result.out.find("30개의 파일중 "), std::string::npos) << result.out;
    // The summary, then the line that says the run was stopped.
    EXPECT_NE(result.out.find("처리함\n중지되었습니다: 남은 파일은 처리하지 않았습니다.\n"),
              std::string::npos)
        << result.out;
    const size_t results = ListTree(dst).size();
    EXPECT_LT(results, 30u);
    for (const auto& name : ListTree(dst)) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/" + name)).ok);  // complete results only
    }
}

TEST_F(BatchCommandTest, SecondInterruptEndsAtOnce) {
    // Large enough that the file in progress outlasts the gap between the two.
    for (int i = 0; i < 4; ++i)
        Photo(src + "/p" + std::to_string(i) + ".jpg", 3200, 2400, i + 1);
    // One file in flight, so that one is still in progress at the second signal.
    BackgroundProgram run({KorvaneBatchPath(), "-j", "1", src, dst});
    ASSERT_TRUE(WaitForFirstResult(dst));
    run.Signal(SIGINT);
    // Two signals sent at once would merge into one pending signal.
    ASSERT_TRUE(run.WaitUntilNotCaught(SIGINT));
    run.Signal(SIGINT);
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_TRUE(result.out.empty());
}

}  // namespace

namespace {

TEST_F(BatchCommandTest, ProgressLineOnATerminal) {
    Photo(src + "/a.jpg");
    Photo(src + "/b.jpg", 64, 48, 2);
    WriteText(src + "/c.jpg", "text");
    int status = 0;
    const std::string screen = RunOnTerminal({KorvaneBatchPath(), src, dst}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(screen.find("\r[..............................] 0/3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r[##############################] 3/3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("파일/초"), std::string::npos);
    EXPECT_NE(screen.find("3개의 파일중 2개 처리함"), std::string::npos);
}

}  // namespace
