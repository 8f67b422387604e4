// A folder is the same folder however it is written or reached: the refusal
// of a run onto its own source, the care a run in place takes with links,
// and the --shard split all go by what the folder is, not by its spelling.
// And a source another user may not read is refused before the run.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

namespace fs = std::filesystem;

constexpr const char* kRefusal =
    "결과 폴더가 원본 폴더와 같아서 원본 파일이 다시 압축된 파일로 바뀝니다. "
    "그래도 하려면 --in-place를 주십시오";

// Every file below root with its bytes (read through links).
std::map<std::string, Bytes> Fingerprint(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : ListTree(root))
        if (name.back() != '/') files[name] = ReadBytes(root + "/" + name);
    return files;
}

// The names on which two fingerprints differ, for a readable failure.
std::string Differences(const std::map<std::string, Bytes>& expected,
                        const std::map<std::string, Bytes>& actual) {
    std::string text;
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            text += " missing:" + name;
        else if (found->second != bytes)
            text += " differs:" + name;
    }
    for (const auto& entry : actual)
        if (!expected.count(entry.first)) text += " extra:" + entry.first;
    return text;
}

std::string LinkTarget(const std::string& path) {
    char target[4096] = {};
    if (readlink(path.c_str(), target, sizeof target - 1) < 0) return "(not a link)";
    return target;
}

// The folder dir/src, written as SOURCE and as RESULT in two ways.
struct Spelling {
    const char* name;
    std::string source, result;  // relative to the case's folder; "link" leads to src
};

const std::vector<Spelling>& Spellings() {
    static const std::vector<Spelling> spellings = {
        {"Plain", "src", "src"},           {"DotInside", "src", "src/."},
        {"DotSlash", "src/./", "src"},     {"ParentAndBack", "src", "src/../src"},
        {"DoubleSlashes", "src//", "src"}, {"LinkAsResult", "src", "link"},
        {"LinkAsSource", "link/", "src"},  {"UpFromALinkedSubfolder", "src", "inner-link/.."},
    };
    return spellings;
}

void PrintTo(const Spelling& c, std::ostream* out) {
    *out << c.name;
}

class SpellingTest : public testing::TestWithParam<Spelling> {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string outside = dir / "outside";
    void SetUp() override {
        MakeDir(src);
        MakeDir(outside);
        WritePhoto(src + "/a.jpg", 48, 32, 1, 98);
        ASSERT_EQ(symlink(src.c_str(), (dir / "link").c_str()), 0);
        // inner-link/.. is src as the system resolves it, the case's folder
        // as text would have it.
        MakeDir(src + "/sub");
        ASSERT_EQ(symlink((src + "/sub").c_str(), (dir / "inner-link").c_str()), 0);
    }
    std::string Source() const { return dir / GetParam().source; }
    std::string Result() const { return dir / GetParam().result; }
};

TEST_P(SpellingTest, WithoutInPlaceTheRunIsRefused) {
    const auto before = Fingerprint(src);
    const ProgramResult run = RunProgram({KorvaneBatchPath(), "-r", Source(), Result()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("korvane-batch: ") + kRefusal + "\n");
    EXPECT_EQ(Differences(before, Fingerprint(src)), "");
}

// In place, a link is left alone whatever it leads to: neither the linked
// picture nor a linked folder's pictures are replaced.
TEST_P(SpellingTest, InPlaceLeavesLinksAlone) {
    WritePhoto(outside + "/target.jpg", 48, 32, 3, 98);
    MakeDir(outside + "/album");
    WritePhoto(outside + "/album/x.jpg", 48, 32, 4, 98);
    ASSERT_EQ(symlink((outside + "/target.jpg").c_str(), (src + "/link.jpg").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/album").c_str(), (src + "/album").c_str()), 0);
    const auto outsideBefore = Fingerprint(outside);
    const Bytes original = ReadBytes(src + "/a.jpg");

    const ProgramResult run =
        RunProgram({KorvaneBatchPath(), "--in-place", "-r", Source(), Result()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "3개의 파일중 1개 처리함\n");
    for (const std::string line : {"/link.jpg: 심볼릭 링크라서 그대로 두었습니다\n",
                                   "/album: 심볼릭 링크라서 그대로 두었습니다\n"})
        EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_EQ(Differences(outsideBefore, Fingerprint(outside)), "");
    EXPECT_EQ(LinkTarget(src + "/link.jpg"), outside + "/target.jpg");
    EXPECT_EQ(LinkTarget(src + "/album"), outside + "/album");
    const Bytes result = ReadBytes(src + "/a.jpg");
    EXPECT_NE(result, original);
    EXPECT_TRUE(DecodeJpeg(result).ok);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SpellingTest, testing::ValuesIn(Spellings()),
                         CaseName<Spelling>);

// --- --shard through different paths

int SummaryCount(const std::string& out) {
    const size_t mark = out.find("개의 파일");
    return mark == std::string::npos ? 0 : std::atoi(out.substr(0, mark).c_str());
}

// The same tree reached at different places (as on two machines that mount
// it in different places): the shards, each run through a path of its own,
// still split the files exactly, each done once.
TEST(ShardThroughOtherPaths, TheSplitDependsOnlyOnThePathsBelowSource) {
    TempDir dir;
    const std::string tree = dir / "real/photos";
    fs::create_directories(tree + "/2024/여름");
    fs::create_directories(tree + "/old");
    constexpr int kFiles = 36;
    for (int i = 0; i < kFiles; ++i) {
        const char* folder = i % 3 == 0 ? "" : i % 3 == 1 ? "2024/여름/" : "old/";
        WritePhoto(tree + "/" + folder + "p" + std::to_string(i) + ".jpg", 24, 16,
                   static_cast<unsigned>(i + 1));
    }
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "mounted-elsewhere").c_str()), 0);
    MakeDir(dir / "ref");
    MakeDir(dir / "out");
    const ProgramResult plain = RunProgram({KorvaneBatchPath(), "-r", tree, dir / "ref"});
    ASSERT_EQ(SummaryCount(plain.out), kFiles) << plain.out << plain.err;

    // Shard k through its own path: absolute, through a linked parent, relative.
    const std::vector<std::vector<std::string>> commands = {
        {KorvaneBatchPath(), "-r", "--shard", "0/3", tree, dir / "out"},
        {KorvaneBatchPath(), "-r", "--shard", "1/3", dir / "mounted-elsewhere/photos/",
         dir / "out"},
        {"/usr/bin/env", "-C", dir / "real", KorvaneBatchPath(), "-r", "--shard", "2/3", "./photos",
         dir / "out"},
    };
    int counted = 0;
    for (const auto& command : commands) {
        const ProgramResult run = RunProgram(command);
        EXPECT_EQ(run.status, 0) << run.err;
        counted += SummaryCount(run.out);
    }
    EXPECT_EQ(counted, kFiles) << "each file in exactly one shard";
    EXPECT_EQ(Differences(Fingerprint(dir / "ref"), Fingerprint(dir / "out")), "");
}

// --- a source another user may not read

// As nobody: a source that may be entered but not listed (execute only),
// or neither, is refused before any file is read, with the reason.
TEST(UnreadableSource, IsRefusedUpFrontForAnotherUser) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"ExecuteOnly", 0711}, {"NoAccess", 0700}, {"WriteAndExecute", 0733}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        chmod(dir.path().c_str(), 0755);
        const std::string s = dir / "src", d = dir / "dst";
        MakeDir(s);
        MakeDir(d);
        WritePhoto(s + "/a.jpg", 48, 32);
        ASSERT_EQ(chmod(s.c_str(), c.mode), 0);
        ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        const ProgramResult run = RunAsNobody({KorvaneBatchPath(), s, d});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "korvane-batch: 원본 폴더를 읽을 수 없습니다: " + s + ": 권한이 없음\n");
        EXPECT_EQ(ListTree(d), std::vector<std::string>{});
        chmod(s.c_str(), 0755);
    }
}

}  // namespace
