/*
 * Runs the batch program as a child process on folders of small generated files and checks what a
 * user sees: exit status, messages, progress output and the files left behind. The fixture gives
 * each test its own source and result folders. Batch runs the program to its end, while the
 * interrupt tests start it in the background so that they can signal it part-way. Other helpers
 * set file times and turn pixels, so that results can be compared with an expected picture or with
 * the state before the run.
 */
#include "imaging/JpegCodec.h"
#include "tests/support/FreshEncoding.h"
#include "tests/support/HeldCall.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

void Photo(const std::string& path, int width = 64, int height = 48, unsigned seed = 1) {
    WritePhoto(path, width, height, seed);
}

class BatchCommandTest : public testing::Test {
protected:
    // Declared first because src and dst are initialized from it, and members are set up in the
    // order of declaration. googletest makes a new fixture object for each test, so one test's
    // files do not reach the next.
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
    }
    ProgramResult Batch(std::vector<std::string> args) {
        // The program's path goes in front of its arguments. No locale is set here, though the
        // tests that use Batch expect Korean text.
        args.insert(args.begin(), KorvaneBatchPath());
        return RunProgram(args);
    }
};

// A bad command line and what it is told, in English and in Korean.
struct BadLine {
    std::vector<std::string> args;  // "SRC" and "DST" stand for the folders
    const char* english;
    const char* korean;
};

// A short option is reported by its long name: a lone -q is told that --quality needs a value. A
// wrong value is quoted back, so -q with an empty argument shows '', while "--quality=" counts as
// having no value at all. A SOURCE of one blank counts as empty.
const BadLine kBadLines[] = {
    {{"-q", "0", "SRC", "DST"},
     "quality must be a whole number from 1 to 100, not '0'",
     "품질은 1부터 100까지의 정수라야 합니다. '0'은(는) 쓸 수 없습니다"},
    {{"-q", "101", "SRC", "DST"},
     "quality must be a whole number from 1 to 100, not '101'",
     "품질은 1부터 100까지의 정수라야 합니다. '101'은(는) 쓸 수 없습니다"},
    {{"--quality", "abc", "SRC", "DST"},
     "quality must be a whole number from 1 to 100, not 'abc'",
     "품질은 1부터 100까지의 정수라야 합니다. 'abc'은(는) 쓸 수 없습니다"},
    {{"-q", "-5", "SRC", "DST"},
     "quality must be a whole number from 1 to 100, not '-5'",
     "품질은 1부터 100까지의 정수라야 합니다. '-5'은(는) 쓸 수 없습니다"},
    {{"-q", "", "SRC", "DST"},
     "quality must be a whole number from 1 to 100, not ''",
     "품질은 1부터 100까지의 정수라야 합니다. ''은(는) 쓸 수 없습니다"},
    {{"-q"}, "option --quality needs a value", "--quality 옵션에는 값이 필요합니다"},
    {{"SRC", "DST", "--rotate"},
     "option --rotate needs a value",
     "--rotate 옵션에는 값이 필요합니다"},
    {{"--quality=", "SRC", "DST"},
     "option --quality needs a value",
     "--quality 옵션에는 값이 필요합니다"},
    {{"--bogus", "SRC", "DST"}, "unknown option --bogus", "알 수 없는 옵션입니다: --bogus"},
    {{"-r=1", "SRC", "DST"}, "unknown option -=1", "알 수 없는 옵션입니다: -=1"},
    {{"--version=x"}, "option --version takes no value", "--version 옵션은 값을 받지 않습니다"},
    {{"--subfolders=maybe", "SRC", "DST"},
     "option --subfolders takes no value",
     "--subfolders 옵션은 값을 받지 않습니다"},
    {{"SRC"}, "SOURCE and RESULT folders are needed", "SOURCE 폴더와 RESULT 폴더가 필요합니다"},
    {{}, "SOURCE and RESULT folders are needed", "SOURCE 폴더와 RESULT 폴더가 필요합니다"},
    {{"SRC", "DST", "DST"},
     "too many arguments: only SOURCE and RESULT are expected",
     "인수가 너무 많습니다: SOURCE와 RESULT만 주십시오"},
    {{" ", "DST"},
     "SOURCE and RESULT must not be empty",
     "SOURCE와 RESULT는 비어 있으면 안 됩니다"},
    {{"--rotate", "90", "SRC", "DST"},
     "rotate must be one of 0, cw, 180, ccw, auto, not '90'",
     "회전은 0, cw, 180, ccw, auto 가운데 하나라야 합니다. '90'은(는) 쓸 수 없습니다"},
    {{"--rotate", "AUTO", "SRC", "DST"},
     "rotate must be one of 0, cw, 180, ccw, auto, not 'AUTO'",
     "회전은 0, cw, 180, ccw, auto 가운데 하나라야 합니다. 'AUTO'은(는) 쓸 수 없습니다"},
    {{"--metadata", "exiv", "SRC", "DST"},
     "metadata must be one of exif, all, none, not 'exiv'",
     "메타데이터는 exif, all, none 가운데 하나라야 합니다. 'exiv'은(는) 쓸 수 없습니다"},
    {{"--resize", "x", "SRC", "DST"},
     "resize needs a whole number of pixels, not 'x'",
     "크기는 픽셀 수를 나타내는 정수라야 합니다. 'x'은(는) 쓸 수 없습니다"},
    {{"-j", "0", "SRC", "DST"},
     "jobs must be a whole number from 1 up, not '0'",
     "동시 처리 수는 1 이상의 정수라야 합니다. '0'은(는) 쓸 수 없습니다"},
    // A longer side of 0 pixels would fail every file; --no-enlarge alone
    // would change nothing.
    {{"--resize", "0", "SRC", "DST"},
     "resize needs a size of at least 1 pixel, not '0'",
     "크기는 1 이상의 픽셀 수라야 합니다. '0'은(는) 쓸 수 없습니다"},
    {{"--no-enlarge", "SRC", "DST"},
     "--no-enlarge is only of use with --resize",
     "--no-enlarge는 --resize와 함께만 쓸 수 있습니다"},
    {{"--min-saving", "100", "SRC", "DST"},
     "min-saving must be a whole number of per cent from 0 to 99, not '100'",
     "최소 절약은 0부터 99까지의 정수(퍼센트)라야 합니다. '100'은(는) 쓸 수 없습니다"},
};

TEST_F(BatchCommandTest, BadCommandLinesExitWithTwoAndSayWhyInTheLocalesLanguage) {
    // A good photo is in place, so a run that got past its bad command line would have something
    // to write, and the check for an empty result folder would notice.
    Photo(src + "/p.jpg");
    struct Locale {
        const char* name;
        bool english;
    };
    const Locale locales[] = {{"en_US.UTF-8", true}, {"C.UTF-8", true}, {"ko_KR.UTF-8", false}};
    for (const BadLine& line : kBadLines) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : line.args) {
            // Only an argument that is exactly SRC or DST is replaced; shown keeps the table's
            // spelling, so a failure names the row and not the temporary paths.
            args.push_back(a == "SRC" ? src : a == "DST" ? dst : a);
            shown += "[" + a + "]";
        }
        for (const Locale& locale : locales) {
            SCOPED_TRACE(shown + " " + locale.name);
            // LC_ALL overrides the other locale variables, and env sets it for this child alone.
            std::vector<std::string> command = {
                "/usr/bin/env", std::string("LC_ALL=") + locale.name, KorvaneBatchPath()};
            command.insert(command.end(), args.begin(), args.end());
            const ProgramResult result = RunProgram(command);
            // Status 2 marks a bad command line; files that fail give 1, as later tests check.
            EXPECT_EQ(result.status, 2);
            EXPECT_TRUE(result.out.empty());
            const std::string expected =
                locale.english ? std::string("korvane-batch: ") + line.english + " (try --help)\n"
                               : std::string("korvane-batch: ") + line.korean +
                                     " (--help로 도움말을 보십시오)\n";
            // Compared whole: the error output must be this one line and nothing else.
            EXPECT_EQ(result.err, expected);
            EXPECT_TRUE(ListTree(dst).empty());
        }
    }
}

TEST_F(BatchCommandTest, HelpAndVersion) {
    const ProgramResult help = Batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("사용법: korvane-batch"), std::string::npos);
    for (const char* option : {"--quality", "--subfolders", "--resize", "--no-enlarge", "--rotate",
                               "auto", "--metadata", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ProgramResult version = Batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korvane-batch 2.8.0.1\n");
}

// Splits text at newlines and sorts the lines, so that messages can be compared without fixing the
// order in which files are reported. A last piece without a newline is not returned, so text
// passed in should end in one.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(BatchCommandTest, TextEmptyAndCutFilesInOneFolder) {
    // Its first two bytes, 'j' and 'u', are the 0x6a 0x75 that the expected message names.
    WriteText(src + "/text.jpg", "just words\n");
    WriteBytes(src + "/empty.jpg", {});
    JpegRecipe recipe;
    recipe.width = 200;
    recipe.height = 150;
    const Bytes whole = MakeJpeg(recipe);
    // Keeps the first two thirds of the bytes, so the end of the JPEG is lost. The bytes are held
    // on to for checking later that the source was left alone.
    const Bytes cutBytes(whole.begin(), whole.begin() + whole.size() * 2 / 3);
    WriteBytes(src + "/cut.jpg", cutBytes);
    // No progress line without a terminal; one line for each failed file
    // (and with --quiet nothing else), the library's reasons in Korean too.
    const std::string textLine = src + "/text.jpg: JPEG 파일이 아님: 0x6a 0x75로 시작함";
    const std::string emptyLine = src + "/empty.jpg: 빈 입력 파일";

    // By default a cut file fails with its reason and its source stays.
    const ProgramResult strict = Batch({"--quiet", src, dst});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "3개의 파일중 하나도 처리 못함!\n");
    const std::string cutLine = src + "/cut.jpg: 파일이 중간에 끊김";
    EXPECT_EQ(SortedLines(strict.err),
              SortedLines(textLine + "\n" + emptyLine + "\n" + cutLine + "\n"));
    EXPECT_TRUE(ListTree(dst).empty());
    EXPECT_EQ(ReadBytes(src + "/cut.jpg"), cutBytes);

    // --accept-damaged processes it as the library repairs it.
    const ProgramResult accepted = Batch({"--quiet", "--accept-damaged", src, dst});
    // Still 1, since the text file and the empty one fail either way; only the cut file moves to
    // the processed side.
    EXPECT_EQ(accepted.status, 1);
    EXPECT_EQ(accepted.out, "3개의 파일중 1개 처리함\n");
    EXPECT_EQ(SortedLines(accepted.err), SortedLines(textLine + "\n" + emptyLine + "\n"));
    EXPECT_EQ(ListTree(dst), std::vector<std::string>{"cut.jpg"});
    const DecodedJpeg cut = DecodeJpeg(ReadBytes(dst + "/cut.jpg"));
    ASSERT_TRUE(cut.ok);
    // The repaired picture must keep its full size, although part of its data is gone.
    EXPECT_EQ(cut.width, 200);
    EXPECT_EQ(cut.height, 150);
}

TEST_F(BatchCommandTest, ExitStatusFollowsTheOutcome) {
    // A folder without pictures is no error: the run says so and ends with 0.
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
    // With libjpeg's usual scaling, quality 1 multiplies the standard table by 50, so even an
    // entry of 10 becomes 500 and is capped at 255, the most a baseline table can hold. A quality
    // lost on the way to the encoder would leave smaller numbers.
    for (int q : s.quantTables[0])
        EXPECT_EQ(q, 255);
}

// Waits until the result folder holds at least one finished result.
// Up to a minute: a watchdog for a slow (sanitizer, two-core) machine, not
// a measure of speed.
bool WaitForFirstResult(const std::string& folder) {
    // 12000 turns of 5 ms make the 60 seconds, to which the time for the listings is added. Only a
    // name ending in .jpg counts, with at least one character before the ending.
    for (int i = 0; i < 12000; ++i) {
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
    // 130 is 128 + 2, the number of SIGINT, as shells report a program ended by that signal.
    EXPECT_EQ(result.status, 130);
    EXPECT_NE(result.out.find("30개의 파일중 "), std::string::npos) << result.out;
    // The summary, then the line that says the run was stopped.
    EXPECT_NE(result.out.find("처리함\n중지되었습니다: 남은 파일은 처리하지 않았습니다.\n"),
              std::string::npos)
        << result.out;
    const size_t results = ListTree(dst).size();
    // With all 30 results present, the interrupt would have had no effect on the run.
    EXPECT_LT(results, 30u);
    // Each entry has to decode, so a half-written picture or a leftover work file fails too.
    for (const auto& name : ListTree(dst)) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/" + name)).ok);  // complete results only
    }
}

TEST_F(BatchCommandTest, SecondInterruptEndsAtOnce) {
    // The second file's decode is held in flight until the program ends, so
    // both signals find a file in progress however busy the machine is.
    Photo(src + "/p0.jpg", 320, 240, 1);
    // Only this picture measures 328x248, the size named to the hold library below. The single job
    // keeps a second worker from decoding another file meanwhile.
    Photo(src + "/p1.jpg", 328, 248, 2);
    Photo(src + "/p2.jpg", 320, 240, 3);
    // Declared before run and so destroyed after it, which keeps the hold folder's object alive as
    // long as the program's.
    TempDir hold;
    // AddressSanitizer normally refuses to start when a preloaded library comes before its
    // runtime; verify_asan_link_order=0 lifts that check, and a build without the sanitizer
    // ignores the variable.
    BackgroundProgram run({"/usr/bin/env", std::string("LD_PRELOAD=") + KORVANE_HOLD_SHIM,
                           "KORVANE_HOLD_PICTURE=328x248", "KORVANE_HOLD_DIR=" + hold.path(),
                           "ASAN_OPTIONS=verify_asan_link_order=0", KorvaneBatchPath(), "-j", "1",
                           src, dst});
    ASSERT_TRUE(WaitForHold(hold.path(), 1));
    run.Signal(SIGINT);
    // Two signals sent at once would merge into one pending signal.
    ASSERT_TRUE(run.WaitUntilDelivered(SIGINT));
    run.Signal(SIGINT);
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 128 + SIGINT);
    // Unlike after a single interrupt, not even the summary may appear.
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
    // The carriage return takes the cursor back to the start of the line, so each state of the bar
    // is drawn over the one before.
    EXPECT_NE(screen.find("\r[..............................] 0/3"), std::string::npos) << screen;
    // The bar counts files that are finished with, failed ones included: it reaches 3/3 although
    // c.jpg is only text, and the summary then says that 2 of 3 were processed.
    EXPECT_NE(screen.find("\r[##############################] 3/3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("파일/초"), std::string::npos);
    EXPECT_NE(screen.find("3개의 파일중 2개 처리함"), std::string::npos);
}

}  // namespace

namespace {

long long ModTime(const std::string& path) {
    struct stat st;
    // A file that stat cannot reach gives -1, which matches none of the times set below.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

void SetModTime(const std::string& path, long long seconds) {
    // The first entry is the access time, the second the modification time. The nanoseconds are
    // zero, so comparing whole seconds with ModTime loses nothing.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The options of a run whose SOURCE and RESULT are one folder: --in-place
// where the program asks for it.
std::vector<std::string> InPlaceOptions() {
    const ProgramResult help = RunProgram({KorvaneBatchPath(), "--help"});
    // Asked of the help text first, because an option the program does not know would end the run
    // with status 2.
    if (help.out.find("--in-place") != std::string::npos) return {"--in-place"};
    return {};
}

TEST_F(BatchCommandTest, InPlaceASourceWhoseFreshEncodingIsLargerStaysAsItIs) {
    // Quality 20: the fresh encoding at quality 80 is larger than the file.
    JpegRecipe keep;
    keep.width = 96;
    keep.height = 64;
    keep.quality = 20;
    keep.optimize = true;
    WriteJpeg(src + "/keep.jpg", keep);
    WritePhoto(src + "/shrink.jpg", 64, 48, 2, 98);
    const Bytes kept = ReadBytes(src + "/keep.jpg");
    const Bytes shrunk = ReadBytes(src + "/shrink.jpg");
    // These two checks hold up the premise: one source is smaller than its fresh encoding and the
    // other larger. Without them the test could pass without having met both cases.
    ASSERT_GT(FreshEncoding(src + "/keep.jpg", 80).size(), kept.size());
    ASSERT_LT(FreshEncoding(src + "/shrink.jpg", 80).size(), shrunk.size());
    // Two different times long past, so a file that took on the time of the run, or the other
    // file's time, would show.
    SetModTime(src + "/keep.jpg", 1234567890);
    SetModTime(src + "/shrink.jpg", 1300000000);

    std::vector<std::string> args = InPlaceOptions();
    args.insert(args.end(), {src, src});
    const ProgramResult result = Batch(args);
    // The times first: nothing reads the files before.
    const long long keptTime = ModTime(src + "/keep.jpg");
    const long long shrunkTime = ModTime(src + "/shrink.jpg");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "2개의 파일 전부 처리 완료!\n");
    EXPECT_EQ(keptTime, 1234567890);
    EXPECT_EQ(shrunkTime, 1300000000);
    // Byte for byte the same, even though the summary counts this file as processed.
    EXPECT_TRUE(ReadBytes(src + "/keep.jpg") == kept);
    EXPECT_LT(ReadBytes(src + "/shrink.jpg").size(), shrunk.size());
    // Nothing else may remain beside the sources, such as a work file from the replacement.
    EXPECT_EQ(ListTree(src), (std::vector<std::string>{"keep.jpg", "shrink.jpg"}));
}

// An asymmetric picture: a bright corner block at the top left on a dark,
// graded field, so that every quarter turn looks different.
Bytes CornerPixels(int width, int height) {
    Bytes pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            // For the 48x32 picture used below the corner is x < 16 and y < 16, a 16x16 block.
            const bool corner = x < width / 3 && y < height / 2;
            // The grading grows with x in red and with y in green; 20 + x fits a byte up to a
            // width of 236.
            p[0] = corner ? 240 : static_cast<unsigned char>(20 + x);
            p[1] = corner ? 230 : static_cast<unsigned char>(20 + y);
            p[2] = corner ? 40 : 60;
        }
    return pixels;
}

// The pixels turned a quarter clockwise (or counter-clockwise).
Bytes QuarterTurn(const Bytes& pixels, int width, int height, bool clockwise) {
    Bytes turned(pixels.size());
    for (int y = 0; y < width; ++y)       // rows of the turned picture
        for (int x = 0; x < height; ++x)  // its columns
        {
            // Finds the source pixel for each target pixel. Turning 48x32 clockwise, target (0,0)
            // comes from (0,31), the bottom left, and counter-clockwise from (47,0), the top
            // right. The turned picture has height columns, so its row stride is height.
            const int sx = clockwise ? y : width - 1 - y;
            const int sy = clockwise ? height - 1 - x : x;
            for (int k = 0; k < 3; ++k)
                turned[(static_cast<size_t>(y) * height + x) * 3 + k] =
                    pixels[(static_cast<size_t>(sy) * width + sx) * 3 + k];
        }
    return turned;
}

double MeanDifference(const Bytes& a, const Bytes& b) {
    // Pictures of different size, or empty ones, have no mean; 1e9 lies far above the 255 that
    // bytes can reach, so they fail the check for a close match.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

TEST_F(BatchCommandTest, RotateNamesTurnTheWayTheySay) {
    // Unequal sides, so that a quarter turn also shows in the swapped width and height.
    const int width = 48, height = 32;
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 95;
    WriteJpeg(src + "/corner.jpg", recipe, CornerPixels(width, height));
    const korvane::CJpegCodec codec;
    const korvane::Raster decoded = codec.DecodeFile(src + "/corner.jpg");
    ASSERT_FALSE(decoded.pixels.empty());
    // Compared with the decoded source, not with CornerPixels, so that the loss of the first
    // encoding does not count as a difference.
    const Bytes source(decoded.pixels.data(), decoded.pixels.data() + decoded.pixels.size());

    for (const bool clockwise : {true, false}) {
        const char* name = clockwise ? "cw" : "ccw";
        SCOPED_TRACE(name);
        TempDir out;
        const ProgramResult result = Batch({"--rotate", name, src, out.path()});
        ASSERT_EQ(result.status, 0) << result.err;
        const DecodedJpeg made = DecodeJpeg(ReadBytes(out / "corner.jpg"));
        ASSERT_TRUE(made.ok);
        EXPECT_EQ(made.width, height);
        EXPECT_EQ(made.height, width);
        const double right =
            MeanDifference(made.pixels, QuarterTurn(source, width, height, clockwise));
        const double wrong =
            MeanDifference(made.pixels, QuarterTurn(source, width, height, !clockwise));
        // The right turn may differ only by what encoding again loses. The wrong one puts the
        // bright block, a sixth of the picture, in the opposite corner, so about a third of the
        // pixels differ strongly and the mean rises far above that loss.
        EXPECT_LT(right, 4.0);
        EXPECT_GT(wrong, 40.0);
    }
}

}  // namespace
