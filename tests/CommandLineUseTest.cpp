// korvane-batch as a photographer meets it, in Korean and in English: the
// summary's details, a RESULT folder that is made, a dry run, a minimum
// saving, the libraries' reasons in the user's language, the help's
// promises and the files of other kinds left out. (The refused values are
// rows of BatchCommandTest's table of bad command lines; the desktop
// program's message without a display is tests/ui/no-display.sh.)
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

struct Language {
    const char* name;
    const char* locale;
    bool english;
};

const Language kLanguages[] = {{"Korean", "ko_KR.UTF-8", false}, {"English", "en_US.UTF-8", true}};

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Sizes as the summary writes them (the fixtures stay below a megabyte).
std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1000);
    return text;
}

std::string Percent(uint64_t before, uint64_t after) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  100.0 * static_cast<double>(before - after) / static_cast<double>(before));
    return text;
}

class CommandLineUse : public testing::TestWithParam<Language> {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
    }
    bool English() const { return GetParam().english; }
    // The text of the language under test.
    std::string T(const std::string& korean, const std::string& english) const {
        return English() ? english : korean;
    }
    ProgramResult Batch(const std::vector<std::string>& args,
                        const std::string& tmpdir = std::string()) {
        std::vector<std::string> command = {"/usr/bin/env",
                                            std::string("LC_ALL=") + GetParam().locale};
        if (!tmpdir.empty()) command.push_back("TMPDIR=" + tmpdir);
        command.push_back(KorvaneBatchPath());
        command.insert(command.end(), args.begin(), args.end());
        return RunProgram(command);
    }
    // The summary's details with the time, which no test can know, as "T".
    std::string WithoutTime(const std::string& text) const {
        static const std::regex kKorean("걸린 시간 ([0-9]+\\.[0-9]초|[0-9]+분 [0-9]{2}초)");
        static const std::regex kEnglish("time ([0-9]+\\.[0-9] s|[0-9]+ min [0-9]{2} s)");
        return English() ? std::regex_replace(text, kEnglish, "time T")
                         : std::regex_replace(text, kKorean, "걸린 시간 T");
    }
};

// Row 1: a run ends with the bytes saved, the time and the files by outcome;
// a --skip-existing rerun says what it skipped; --quiet leaves them out.
TEST_P(CommandLineUse, TheSummaryIsFollowedByItsDetails) {
    for (int i = 0; i < 3; ++i)
        WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 120, 90, i + 1);
    const ProgramResult run = Batch({src, dst});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, T("3개의 파일 전부 처리 완료!\n", "All 3 files processed!\n"));
    uint64_t before = 0, after = 0;
    for (int i = 0; i < 3; ++i) {
        before += FileSize(src + "/p" + std::to_string(i) + ".jpg");
        after += FileSize(dst + "/p" + std::to_string(i) + ".jpg");
    }
    ASSERT_LT(after, before);
    EXPECT_EQ(WithoutTime(run.err),
              T("크기 " + Size(before) + " → " + Size(after) + " (" + Percent(before, after) +
                    "% 줄어듦), 걸린 시간 T; 다시 압축 3, 원본 유지 0, 건너뜀 0, 실패 0\n",
                "size " + Size(before) + " -> " + Size(after) + " (" + Percent(before, after) +
                    "% smaller), time T; recompressed 3, kept as source 0, skipped 0, failed 0\n"));

    // A rerun that skipped every file says so before its figures.
    const std::string skippedAll =
        T("korvane-batch: 3개의 파일 모두 결과가 이미 있어 건너뛰었습니다(--skip-existing). 다시 "
          "압축한 파일은 없습니다.\n",
          "korvane-batch: All 3 files had current results and were skipped (--skip-existing); "
          "nothing was recompressed.\n");
    const ProgramResult rerun = Batch({"--skip-existing", src, dst});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.out, T("3개의 파일 전부 처리 완료!\n", "All 3 files processed!\n"));
    EXPECT_EQ(
        WithoutTime(rerun.err),
        skippedAll + T("크기 0 B → 0 B, 걸린 시간 T; 다시 압축 0, 원본 유지 0, 건너뜀 3, 실패 0\n",
                       "size 0 B -> 0 B, time T; recompressed 0, kept as source 0, skipped 3, "
                       "failed 0\n"));

    const ProgramResult quiet = Batch({"--quiet", "--skip-existing", src, dst});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, T("3개의 파일 전부 처리 완료!\n", "All 3 files processed!\n"));
    EXPECT_EQ(quiet.err, "");
}

// Row 2: the README's own example with a RESULT that does not exist yet.
TEST_P(CommandLineUse, AMissingResultFolderIsMade) {
    WritePhoto(src + "/a.jpg", 80, 60);
    MakeDir(src + "/day2");
    WritePhoto(src + "/day2/b.jpg", 80, 60, 2);
    const std::string small = dir / "Pictures/trip-small";
    const ProgramResult run = Batch({"--quiet", "-r", "--resize", "32", src, small});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, T("2개의 파일 전부 처리 완료!\n", "All 2 files processed!\n"));
    EXPECT_EQ(ListTree(small), (std::vector<std::string>{"a.jpg", "day2/", "day2/b.jpg"}));
    const DecodedJpeg a = DecodeJpeg(ReadBytes(small + "/a.jpg"));
    EXPECT_EQ(a.width, 32);
    EXPECT_EQ(a.height, 24);
}

// Row 5: a dry run lists each file's decision and the totals, and writes
// nothing: no result, no report, nothing in TMPDIR.
TEST_P(CommandLineUse, ADryRunListsTheDecisionsAndWritesNothing) {
    WritePhoto(src + "/kept.jpg", 48, 32);
    ASSERT_EQ(Batch({"--quiet", src, dst}).status, 0);
    WritePhoto(src + "/new.jpg", 48, 32, 2);
    ASSERT_EQ(mkfifo((src + "/pipe.jpg").c_str(), 0600), 0);
    WriteText(src + "/notes.png", "not ours");
    const std::string tmp = dir / "tmp";
    MakeDir(tmp);
    const std::vector<std::string> resultsBefore = ListTree(dst);

    const ProgramResult dry =
        Batch({"-n", "--skip-existing", "--report", dir / "report.jsonl", src, dst}, tmp);
    EXPECT_EQ(dry.status, 1);  // an entry would fail
    EXPECT_EQ(dry.err, "");
    const std::string totals =
        T("시험 실행: 처리할 파일 1, 건너뛸 파일 1, 실패할 파일 1; 아무것도 쓰지 않았습니다; "
          "다른 종류의 파일 1개는 제외함",
          "dry run: 1 to process, 1 to skip, 1 to fail; nothing was written; 1 file of another "
          "kind left out");
    ASSERT_FALSE(dry.out.empty());
    EXPECT_EQ(dry.out.substr(dry.out.rfind('\n', dry.out.size() - 2) + 1), totals + "\n");
    EXPECT_EQ(SortedLines(dry.out),
              SortedLines(src + "/new.jpg: " + T("처리할 파일", "to process") + "\n" + src +
                          "/kept.jpg: " +
                          T("건너뜀: 결과가 이미 있고 원본과 시각이 같음",
                            "to skip: its result is there with the source's time") +
                          "\n" + src + "/pipe.jpg: " +
                          T("실패할 파일: 일반 파일이 아님", "to fail: not a regular file") + "\n" +
                          totals + "\n"));
    EXPECT_EQ(ListTree(dst), resultsBefore);
    EXPECT_TRUE(ListTree(tmp).empty());
    EXPECT_FALSE(FileExists(dir / "report.jsonl"));

    // On a terminal the list stands alone: no progress bar between its lines.
    int status = 0;
    const std::string screen =
        RunOnTerminal({"/usr/bin/env", std::string("LC_ALL=") + GetParam().locale,
                       KorvaneBatchPath(), "-n", src, dst},
                      status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(screen.find(src + "/new.jpg: " + T("처리할 파일", "to process")), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("] 0/"), std::string::npos) << screen;

    // --quiet keeps the list and drops the totals.
    const ProgramResult quiet = Batch({"-n", "--quiet", "--skip-existing", src, dst}, tmp);
    EXPECT_EQ(SortedLines(quiet.out + totals + "\n"), SortedLines(dry.out));
}

// Row 6: a picture processed before is not encoded again for a few bytes;
// with resize the minimum saving has no effect.
TEST_P(CommandLineUse, AMinimumSavingKeepsThePicturesThatWouldShrinkByLittle) {
    const std::string first = dir / "first";
    MakeDir(first);
    WritePhoto(first + "/raindrops.jpg", 160, 120);
    ASSERT_EQ(Batch({"--quiet", first, src}).status, 0);  // the first generation
    const Bytes once = ReadBytes(src + "/raindrops.jpg");

    const ProgramResult kept = Batch({"--min-saving", "50", src, dst});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(ReadBytes(dst + "/raindrops.jpg"), once);
    const std::string size = Size(once.size());
    EXPECT_EQ(WithoutTime(kept.err),
              T("크기 " + size + " → " + size +
                    " (0.0% 줄어듦), 걸린 시간 T; 다시 압축 0, 원본 유지 1, 건너뜀 0, 실패 0\n",
                "size " + size + " -> " + size +
                    " (0.0% smaller), time T; recompressed 0, kept as source 1, skipped 0, "
                    "failed 0\n"));

    const ProgramResult resized =
        Batch({"--quiet", "--min-saving", "50", "--resize", "80", src, dst});
    EXPECT_EQ(resized.status, 0) << resized.err;
    const DecodedJpeg picture = DecodeJpeg(ReadBytes(dst + "/raindrops.jpg"));
    EXPECT_EQ(picture.width, 80);
    EXPECT_EQ(picture.height, 60);
}

// Row 7: the libraries' reasons in the user's language, the C library's too.
TEST_P(CommandLineUse, BrokenFilesFailWithReasonsInTheUsersLanguage) {
    WriteText(src + "/notes.jpg", "hello");
    WriteText(src + "/empty.jpg", "");
    MakeDir(src + "/day2");
    WritePhoto(src + "/day2/a.jpg", 48, 32);
    WriteText(dst + "/day2", "a file where the folder belongs");
    const ProgramResult run = Batch({"--quiet", "-r", src, dst});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              T("3개의 파일중 하나도 처리 못함!\n", "None of the 3 files could be processed!\n"));
    const std::vector<std::string> lines = SortedLines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    // The folder's reason ends with the system's error, in the same language
    // (ENOTDIR when the file is opened as a folder, EEXIST when it is made).
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(src + "/day2/a\\.jpg: .+: " +
                             T("(폴더가 아님|파일이 이미 있음)", "(Not a directory|File exists)"))))
        << lines[0];
    EXPECT_EQ(lines[1], src + "/empty.jpg: " + T("빈 입력 파일", "Empty input file"));
    EXPECT_EQ(lines[2], src + "/notes.jpg: " +
                            T("JPEG 파일이 아님: 0x68 0x65로 시작함",
                              "Not a JPEG file: starts with 0x68 0x65"));
}

// Row 8: what the help promises about an interrupt and the exit statuses.
TEST_P(CommandLineUse, TheHelpTellsWhatAnInterruptDoes) {
    const ProgramResult help = Batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(T("Ctrl-C 한 번: 처리 중인 파일을 모두 마치고 멈춥니다.",
                              "Ctrl-C once: stop once every file in flight is finished.")),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find(T("멈춘 실행은\n130으로 끝납니다", "a stopped run ends with 130")),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
    EXPECT_NE(help.out.find("--min-saving PCT"), std::string::npos);
    EXPECT_EQ(help.out.find(T("RESULT 폴더는 미리 있어야", "must already exist")),
              std::string::npos);
}

// Row 10: files of other kinds are left out, and the details count them.
TEST_P(CommandLineUse, FilesOfOtherKindsAreLeftOutAndCounted) {
    WritePhoto(src + "/a.JPG", 48, 32);
    WritePhoto(src + "/b.jpeg", 48, 32, 2);
    WritePhoto(src + "/c.jpe", 48, 32, 3);
    WriteText(src + "/d.png", "png");
    const ProgramResult run = Batch({src, dst});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, T("2개의 파일 전부 처리 완료!\n", "All 2 files processed!\n"));
    const std::string leftOut =
        T("; 다른 종류의 파일 2개는 제외함\n", "; 2 files of other kinds left out\n");
    ASSERT_GE(run.err.size(), leftOut.size());
    EXPECT_EQ(run.err.substr(run.err.size() - leftOut.size()), leftOut) << run.err;
    EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"a.JPG", "b.jpeg"}));
}

// A top folder without JPEG files, run without -r, says how many its
// subfolders hold and what takes them; with -r they are processed.
TEST_P(CommandLineUse, JpegFilesOnlyInSubfoldersAreNamedWithoutSubfolders) {
    MakeDir(src + "/2024");
    MakeDir(src + "/2024/trip");
    WritePhoto(src + "/2024/a.jpg", 48, 32);
    WritePhoto(src + "/2024/trip/b.jpg", 48, 32, 2);
    WriteText(src + "/notes.txt", "x");
    const ProgramResult run = Batch({src, dst});
    EXPECT_EQ(run.out, T("jpeg 파일 없음!\n", "No JPEG files!\n"));
    EXPECT_NE(
        run.err.find(T("하위 폴더에 2개 있습니다. -r(대화 상자의 '하위폴더')을 켜면 처리합니다.",
                       "its subfolders hold 2. -r (the dialog's Subdirs box) takes them.")),
        std::string::npos)
        << run.err;
    const ProgramResult recursive = Batch({"-r", src, dst});
    EXPECT_EQ(recursive.out, T("2개의 파일 전부 처리 완료!\n", "All 2 files processed!\n"));
    EXPECT_EQ(recursive.err.find("-r"), std::string::npos) << recursive.err;
}

// --resize that enlarges says how many pictures grew by it; --no-enlarge
// leaves them and says nothing.
TEST_P(CommandLineUse, EnlargedPicturesThatGrewAreCounted) {
    for (int i = 0; i < 3; ++i)
        WritePhoto(src + "/small" + std::to_string(i) + ".jpg", 40, 30, i + 1);
    WritePhoto(src + "/large.jpg", 640, 480, 9);
    const ProgramResult run = Batch({"--resize", "400", src, dst});
    EXPECT_EQ(run.status, 0) << run.err;
    int grew = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "/small" + std::to_string(i) + ".jpg";
        if (FileSize(dst + name) > FileSize(src + name)) ++grew;
    }
    ASSERT_EQ(grew, 3);
    EXPECT_NE(run.err.find(T("korvane-batch: 3개는 확대되어 원본보다 커졌습니다. --no-enlarge",
                             "korvane-batch: 3 enlarged and grew; --no-enlarge")),
              std::string::npos)
        << run.err;
    const ProgramResult kept = Batch({"--resize", "400", "--no-enlarge", src, dir / "kept"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err.find("--no-enlarge"), std::string::npos) << kept.err;
}

// One file and two: the English texts take the number's form.
TEST_P(CommandLineUse, OneFileIsSaidInTheSingular) {
    WritePhoto(src + "/a.jpg", 48, 32);
    WriteText(src + "/b.png", "png");
    const ProgramResult one = Batch({src, dst});
    EXPECT_EQ(one.out, T("1개의 파일 전부 처리 완료!\n", "The 1 file was processed!\n"));
    EXPECT_NE(
        one.err.find(T("; 다른 종류의 파일 1개는 제외함\n", "; 1 file of another kind left out\n")),
        std::string::npos)
        << one.err;
    WriteText(src + "/c.jpg", "not a picture");
    const ProgramResult failed = Batch({src, dir / "again"});
    EXPECT_EQ(failed.out, T("2개의 파일중 1개 처리함\n", "Processed 1 of 2 files\n"));
    const std::string broken = dir / "broken";
    MakeDir(broken);
    WriteText(broken + "/c.jpg", "not a picture");
    EXPECT_EQ(Batch({broken, dir / "none"}).out,
              T("1개의 파일중 하나도 처리 못함!\n", "The 1 file could not be processed!\n"));
}

// `korvane --help` and `--version` answer on the terminal, even where a
// display would open the dialog.
TEST_P(CommandLineUse, TheDialogProgramAnswersHelpAndVersionOnTheTerminal) {
    const std::string korvane = std::string(KORVANE_BINARY_DIR) + "/app/korvane";
    for (const char* ask : {"--help", "-h"}) {
        const ProgramResult help =
            RunProgram({"/usr/bin/env", std::string("LC_ALL=") + GetParam().locale,
                        "QT_QPA_PLATFORM=offscreen", korvane, ask});
        EXPECT_EQ(help.status, 0) << ask;
        EXPECT_EQ(
            help.out.rfind(
                T("사용법: korvane [SOURCE [RESULT]]\n", "Usage: korvane [SOURCE [RESULT]]\n"), 0),
            0u)
            << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    const ProgramResult version =
        RunProgram({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", korvane, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("korvane 2.8", 0), 0u) << version.out;
}

// Hidden entries and --exclude patterns (on the name or the path below
// SOURCE, given again for more) leave files and whole folders out, and the
// details count them; --hidden takes the hidden ones.
TEST_P(CommandLineUse, ExcludedAndHiddenEntriesAreLeftOutAndCounted) {
    WritePhoto(src + "/a.jpg", 48, 32);
    WritePhoto(src + "/.hidden.jpg", 48, 32, 2);
    MakeDir(src + "/.thumbnails");
    WritePhoto(src + "/.thumbnails/t.jpg", 48, 32, 3);
    MakeDir(src + "/raw");
    WritePhoto(src + "/raw/r.jpg", 48, 32, 4);
    MakeDir(src + "/day");
    WritePhoto(src + "/day/b.jpg", 48, 32, 5);
    WritePhoto(src + "/day/b_edit.jpg", 48, 32, 6);
    const ProgramResult run =
        Batch({"-r", "--exclude", "raw", "--exclude", "day/*_edit.jpg", src, dst});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, T("2개의 파일 전부 처리 완료!\n", "All 2 files processed!\n"));
    EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"a.jpg", "day/", "day/b.jpg"}));
    EXPECT_NE(run.err.find(T("; 숨긴 이름이나 --exclude로 4개를 뺌\n",
                             "; 4 hidden or excluded entries left out\n")),
              std::string::npos)
        << run.err;

    const ProgramResult hidden = Batch({"-r", "--hidden", "--exclude", "raw", src, dir / "all"});
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(ListTree(dir / "all"),
              (std::vector<std::string>{".hidden.jpg", ".thumbnails/", ".thumbnails/t.jpg", "a.jpg",
                                        "day/", "day/b.jpg", "day/b_edit.jpg"}));
}

// --no-overwrite leaves a file at the result's name that is not ours (not
// stamped with its source's time) and says so; a result of ours is
// replaced as always.
TEST_P(CommandLineUse, NoOverwriteLeavesAResultThatIsNotOurs) {
    WritePhoto(src + "/mine.jpg", 48, 32);
    WritePhoto(src + "/theirs.jpg", 48, 32, 2);
    ASSERT_EQ(Batch({"--quiet", src, dst}).status, 0);
    WriteText(dst + "/theirs.jpg", "edited by hand");
    // An hour from its source's time: what an editor's save leaves.
    std::filesystem::last_write_time(
        dst + "/theirs.jpg",
        std::filesystem::last_write_time(src + "/theirs.jpg") - std::chrono::hours(1));
    const Bytes ours = ReadBytes(dst + "/mine.jpg");
    const std::string reason =
        T("결과 자리에 이 프로그램이 만들지 않은 파일이 있어 그대로 두었습니다 "
          "(--no-overwrite)",
          "left alone: a file this program did not make stands at its "
          "result's name (--no-overwrite)");
    // The dry run tells the same decision, and writes nothing.
    const ProgramResult dry = Batch({"-n", "--no-overwrite", "-q", "50", src, dst});
    EXPECT_NE(dry.out.find(src + "/theirs.jpg: " + T("실패할 파일: ", "to fail: ") + reason),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find(src + "/mine.jpg: " + T("처리할 파일", "to process")), std::string::npos)
        << dry.out;
    EXPECT_EQ(ReadBytes(dst + "/mine.jpg"), ours);
    const ProgramResult run = Batch({"--no-overwrite", "-q", "50", src, dst});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadBytes(dst + "/theirs.jpg"),
              Bytes({'e', 'd', 'i', 't', 'e', 'd', ' ', 'b', 'y', ' ', 'h', 'a', 'n', 'd'}));
    EXPECT_NE(ReadBytes(dst + "/mine.jpg"), ours);  // quality 50 now
    EXPECT_NE(run.err.find(src + "/theirs.jpg: " + reason), std::string::npos) << run.err;
    const ProgramResult replaced = Batch({"--quiet", src, dst});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/theirs.jpg")).ok);
}

// The threshold itself: a fresh encoding PCT % smaller or more is written,
// one a little less smaller keeps the source's bytes.
TEST(MinSaving, TheFreshEncodingMustBeAtLeastThatMuchSmaller) {
    TempDir dir;
    const std::string src = dir / "src";
    MakeDir(src);
    WritePhoto(src + "/p.jpg", 160, 120);
    const Bytes source = ReadBytes(src + "/p.jpg");
    auto run = [&](const std::string& percent) {
        const std::string out = dir / ("out-" + percent);
        const ProgramResult result =
            RunProgram({KorvaneBatchPath(), "--quiet", "--min-saving", percent, src, out});
        EXPECT_EQ(result.status, 0) << result.err;
        return ReadBytes(out + "/p.jpg");
    };
    const Bytes fresh = run("0");
    ASSERT_LT(fresh.size(), source.size());
    // The saving in whole per cent, rounded down, and whether it is exact.
    const uint64_t saved = (source.size() - fresh.size()) * 100;
    const unsigned percent = static_cast<unsigned>(saved / source.size());
    ASSERT_LT(percent, 99u);
    EXPECT_EQ(run(std::to_string(percent)), fresh);
    if (saved % source.size() != 0) {
        EXPECT_EQ(run(std::to_string(percent + 1)), source);
    }
    EXPECT_EQ(run("99"), source);
}

INSTANTIATE_TEST_SUITE_P(Languages, CommandLineUse, testing::ValuesIn(kLanguages),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
