// korvane-batch --files-from as a user runs it: a list gives the walk's
// result tree and report records, its shards together give one run, and a
// name that cannot stand for a file below SOURCE is refused with its reason
// and writes nothing anywhere.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TreeImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

ProgramResult Batch(std::vector<std::string> args) {
    args.insert(args.begin(), KorvaneBatchPath());
    return RunProgram(args);
}

// Every file below root, relative to it, in the order find(1) would give.
std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    ForEachBelow(root, [&](const std::string& name, const fs::directory_entry& entry) {
        std::error_code error;
        if (!entry.is_directory(error)) files.push_back(name);
    });
    return files;
}

void WriteList(const std::string& path, const std::vector<std::string>& names, char end) {
    std::ofstream out(path, std::ios::binary);
    for (const std::string& name : names)
        out << name << end;
}

// The report's records by path, the time spent left out.
std::map<std::string, Json> RecordsByPath(const std::string& report) {
    std::map<std::string, Json> records;
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        Json record = Json::parse(line);
        record.erase("ms");
        const std::string path = record["path"];
        EXPECT_EQ(records.count(path), 0u) << "recorded twice: " << path;
        records[path] = record;
    }
    return records;
}

TreeImage FilesOf(TreeImage image) {
    std::erase_if(image, [](const auto& entry) { return entry.second.isFolder; });
    return image;
}

// --- the list and the walk

struct ListCase {
    const char* name;
    bool standardInput;
    bool nulSeparated;
};

void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.name;
}

class ListLikeWalk : public testing::TestWithParam<ListCase> {};

void ExpectListGivesTheWalk(const std::string& tree, const ListCase& c) {
    TempDir dir;
    MakeDir(dir / "walk");
    MakeDir(dir / "list");
    const ProgramResult walk = Batch({"-r", "--report", dir / "walk.jsonl", tree, dir / "walk"});
    ASSERT_NE(walk.status, 2) << walk.err;

    std::vector<std::string> names = FilesBelow(tree);
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    // As find(1) writes them, and with a doubled slash: the same names.
    for (size_t i = 0; i < names.size(); i += 3)
        names[i] = "./" + names[i];
    for (std::string& name : names)
        if (const size_t slash = name.find('/', 2); slash != std::string::npos) {
            name = name.substr(0, slash) + "/" + name.substr(slash);
            break;
        }
    const std::string list = dir / "list.txt";
    WriteList(list, names, c.nulSeparated ? '\0' : '\n');
    std::vector<std::string> args = {KorvaneBatchPath(), "--files-from",
                                     c.standardInput ? "-" : list};
    if (c.nulSeparated) args.push_back("-0");
    for (const std::string& arg : {std::string("--report"), dir / "list.jsonl", tree, dir / "list"})
        args.push_back(arg);
    if (c.standardInput) {
        std::string command = "exec";
        for (size_t i = 0; i < args.size(); ++i)
            command += " \"$" + std::to_string(i + 1) + "\"";
        args.insert(args.begin(), {"/bin/sh", "-c", command + " < \"$0\"", list});
    }
    const ProgramResult listed = RunProgram(args);
    EXPECT_EQ(listed.status, walk.status) << listed.err;
    EXPECT_EQ(listed.out, walk.out);
    // A list makes the folders of its files only, not the walk's empty ones.
    const TreeImage expected = FilesOf(ImageOf(dir / "walk"));
    const TreeImage actual = FilesOf(ImageOf(dir / "list"));
    EXPECT_TRUE(actual == expected) << Differences(expected, actual);
    const auto walkRecords = RecordsByPath(dir / "walk.jsonl");
    EXPECT_FALSE(walkRecords.empty());
    EXPECT_EQ(RecordsByPath(dir / "list.jsonl"), walkRecords);
}

TEST_P(ListLikeWalk, GeneratedTree) {
    TempDir dir;
    const std::string tree = MakeTree(dir);
    // A name that only a NUL-separated list can hold.
    if (GetParam().nulSeparated) WritePhoto(tree + "/2024/two\nlines.jpg", 96, 64);
    ExpectListGivesTheWalk(tree, GetParam());
}

TEST_P(ListLikeWalk, PhotoTree) {
    const char* photos = std::getenv("KORVANE_PHOTO_TREE");
    if (!photos) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    ExpectListGivesTheWalk(photos, GetParam());
}

INSTANTIATE_TEST_SUITE_P(FilesFrom, ListLikeWalk,
                         testing::Values(ListCase{"ListFile", false, false},
                                         ListCase{"StandardInput", true, false},
                                         ListCase{"NulSeparatedOnStandardInput", true, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// With one job, the files are processed and recorded in the list's order.
TEST(FilesFromTest, OneJobFollowsTheListsOrder) {
    TempDir dir;
    MakeDir(dir / "src/b");
    std::vector<std::string> names = {"b/3.jpg", "1.jpg", "b/2.jpg", "4.jpg", "b/0.jpg"};
    for (size_t i = 0; i < names.size(); ++i)
        WritePhoto(dir / "src" + "/" + names[i], 64 + 8 * static_cast<int>(i), 48,
                   static_cast<unsigned>(i + 1));
    WriteList(dir / "list", names, '\n');
    MakeDir(dir / "out");
    const ProgramResult run = Batch({"-j", "1", "--files-from", dir / "list", "--report",
                                     dir / "r.jsonl", dir / "src", dir / "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(dir / "r.jsonl");
    std::vector<std::string> order;
    for (std::string line; std::getline(in, line);)
        order.push_back(Json::parse(line)["path"]);
    EXPECT_EQ(order, names);
}

// --- shards of one list

TEST(FilesFromTest, ShardsOfOneListGiveOneRun) {
    TempDir dir;
    const std::string tree = MakeTree(dir, 40);
    std::vector<std::string> names = FilesBelow(tree);
    names.push_back("missing.jpg");  // a failure, told by one shard only
    names.push_back("../outside.jpg");
    const std::string list = dir / "list";
    WriteList(list, names, '\n');
    MakeDir(dir / "one");
    const ProgramResult one =
        Batch({"--files-from", list, "--report", dir / "one.jsonl", tree, dir / "one"});
    ASSERT_EQ(one.status, 1) << one.err;
    const auto oneRecords = RecordsByPath(dir / "one.jsonl");
    for (const int shards : {2, 3, 5}) {
        SCOPED_TRACE(std::to_string(shards) + " shards");
        TempDir round;
        MakeDir(round / "out");
        std::map<std::string, Json> unionRecords;
        size_t refusals = 0;
        for (int k = 0; k < shards; ++k) {
            const std::string shard = std::to_string(k) + "/" + std::to_string(shards);
            const std::string report = round / (std::to_string(k) + ".jsonl");
            const ProgramResult run = Batch(
                {"--files-from", list, "--shard", shard, "--report", report, tree, round / "out"});
            EXPECT_NE(run.status, 2) << run.err;
            for (const char* reason : {"목록의 파일이 SOURCE에 없습니다", "'..'"})
                if (run.err.find(reason) != std::string::npos) ++refusals;
            for (auto& [path, record] : RecordsByPath(report))
                EXPECT_TRUE(unionRecords.emplace(path, record).second) << "in two shards: " << path;
        }
        EXPECT_EQ(refusals, 2u);  // each bad name by exactly one shard
        EXPECT_EQ(unionRecords, oneRecords);
        const TreeImage expected = ImageOf(dir / "one");
        const TreeImage actual = ImageOf(round / "out");
        EXPECT_TRUE(actual == expected) << Differences(expected, actual);
    }
}

// --- names the list cannot stand for

struct BadName {
    const char* name;
    const char* reason;  // what stderr says of it; none for a good name
    bool shownAsListed;  // told as the list has it, not as a path below SOURCE
};

// Outside SOURCE: a photograph and a folder that a bad name could reach.
// Inside: links to them, a folder, and a good file listed twice.
void MakeBadNameTree(const TempDir& dir) {
    MakeDir(dir / "outside");
    WritePhoto(dir / "outside/x.jpg", 96, 64);
    MakeDir(dir / "src/sub");
    WritePhoto(dir / "src/a.jpg", 96, 64, 2);
    WritePhoto(dir / "src/sub/b.jpg", 96, 64, 3);
    WritePhoto(dir / "src/sub/c.jpg", 96, 64, 4);
    ASSERT_EQ(symlink("../outside", (dir / "src/linkdir").c_str()), 0);
    ASSERT_EQ(symlink("../outside/x.jpg", (dir / "src/link.jpg").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", (dir / "src/sub/inner").c_str()), 0);
    // A link that stays inside is fine.
    ASSERT_EQ(symlink("sub", (dir / "src/same").c_str()), 0);
    MakeDir(dir / "res");
}

const BadName kBadNames[] = {
    {"../outside/x.jpg", "'..'", true},
    {"sub/../../outside/x.jpg", "'..'", true},
    {"/OUTSIDE/x.jpg", "절대 경로", true},
    {"a.jpg", nullptr, false},  // the good one, first
    {"./a.jpg", "두 번", false},
    {"missing.jpg", "SOURCE에 없습니다", false},
    {"nofolder/x.jpg", "SOURCE에 없습니다", false},
    {"a.jpg/x.jpg", "폴더를 읽을 수 없습니다", false},
    {"sub", "폴더입니다", false},
    {"linkdir/x.jpg", "SOURCE 밖", false},
    {"link.jpg", "SOURCE 밖", false},
    {"sub/inner/x.jpg", "SOURCE 밖", false},
    {"sub/b.jpg", nullptr, false},
    {"same/c.jpg", nullptr, false},
    {".", "파일을 가리키지 않습니다", true},
};

std::string ListedName(const TempDir& dir, const BadName& bad) {
    const std::string name = bad.name;
    return name.rfind("/OUTSIDE", 0) == 0 ? dir / "outside" + name.substr(8) : name;
}

void ExpectBadNamesRefused(const TempDir& dir, const ProgramResult& run) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, std::to_string(std::size(kBadNames)) + "개의 파일중 3개 처리함\n")
        << run.err;
    for (const BadName& bad : kBadNames) {
        if (!bad.reason) continue;
        SCOPED_TRACE(bad.name);
        std::string name = ListedName(dir, bad);
        if (name.rfind("./", 0) == 0) name = name.substr(2);
        // One line names it, as listed or as SOURCE/name, with its reason.
        const std::string shown = bad.shownAsListed ? "\n" + name + ": " : "/src/" + name + ": ";
        const std::string err = "\n" + run.err;
        const size_t at = err.find(shown);
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::string line = err.substr(at, err.find('\n', at + 1) - at);
        EXPECT_NE(line.find(bad.reason), std::string::npos) << line;
    }
    std::vector<std::string> results = FilesBelow(dir / "res");
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"a.jpg", "same/c.jpg", "sub/b.jpg"}));
}

void WriteBadNameList(const TempDir& dir) {
    std::vector<std::string> names;
    for (const BadName& bad : kBadNames)
        names.push_back(ListedName(dir, bad));
    WriteList(dir / "list", names, '\n');
}

TEST(FilesFromTest, BadNamesAreRefusedAndNothingIsWrittenOutsideResult) {
    TempDir dir;
    MakeBadNameTree(dir);
    WriteBadNameList(dir);
    const TreeImage before = ImageOf(dir / "outside");
    const TreeImage sourceBefore = ImageOf(dir / "src");
    const ProgramResult run = Batch({"--files-from", dir / "list", dir / "src", dir / "res"});
    ExpectBadNamesRefused(dir, run);
    EXPECT_TRUE(ImageOf(dir / "outside") == before);
    EXPECT_TRUE(ImageOf(dir / "src") == sourceBefore);
}

// Another user's tree with their links: run by root, the links of nobody to
// root's files are refused; run by nobody, the same list reaches nothing
// outside SOURCE either.
TEST(FilesFromTest, BadNamesOfAnotherUsersTree) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "run by nobody" : "run by root");
        TempDir dir;
        MakeBadNameTree(dir);
        WriteBadNameList(dir);
        chmod((dir / ".").c_str(), 0755);
        // nobody owns SOURCE, its links and RESULT; root owns what lies outside.
        for (const std::string& top : {dir / "src", dir / "res"}) {
            ASSERT_EQ(lchown(top.c_str(), 65534, 65534), 0);
            for (const auto& entry : fs::recursive_directory_iterator(top))
                ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
        }
        chmod((dir / "list").c_str(), 0644);
        const TreeImage before = ImageOf(dir / "outside");
        std::vector<std::string> args = {KorvaneBatchPath(), "--files-from", dir / "list",
                                         dir / "src", dir / "res"};
        const ProgramResult run = asNobody ? RunAsNobody(args) : RunProgram(args);
        ExpectBadNamesRefused(dir, run);
        EXPECT_TRUE(ImageOf(dir / "outside") == before);
    }
}

TEST(FilesFromTest, AListThatCannotBeReadEndsWithStatusTwo) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "res");
    const ProgramResult run =
        Batch({"--files-from", dir / "no-such-list", dir / "src", dir / "res"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no-such-list"), std::string::npos) << run.err;
    const ProgramResult nul = Batch({"-0", dir / "src", dir / "res"});
    EXPECT_EQ(nul.status, 2);
    EXPECT_NE(nul.err.find("--files-from"), std::string::npos) << nul.err;
}

}  // namespace
