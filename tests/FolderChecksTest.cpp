// korvane-batch's folders before any file is read, and what a run in place
// does to links.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <map>

namespace {

// Pictures made here share one size and one last argument, so two of them in a test differ only by
// their seed.
void Photo(const std::string& path, unsigned seed = 1) {
    WritePhoto(path, 48, 32, seed, 98);
}

// Every file below root with its bytes; links as "-> target".
std::map<std::string, Bytes> Fingerprint(const std::string& root) {
    std::map<std::string, Bytes> files;
    // ListTree ends a folder's name with a slash. Those names are skipped, so an empty folder that
    // appears or goes does not change the map.
    for (const std::string& name : ListTree(root))
        if (name.back() != '/') files[name] = ReadBytes(root + "/" + name);
    return files;
}

class FolderChecksTest : public testing::Test {
protected:
    // Must stay declared before src and dst, whose initialisers use it: members are initialised in
    // declaration order.
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        chmod(dir.path().c_str(), 0755);
        MakeDir(src);
        MakeDir(dst);
        Photo(src + "/a.jpg");
    }
    // Gives the owner full access again while dir still exists, since the fixture's members are
    // destroyed only after TearDown.
    void TearDown() override { RunProgram({"/bin/chmod", "-R", "u+rwx", dir.path()}); }
};

struct RefusedCase {
    const char* name;
    // Set where the refusal comes from a permission check. Root passes such checks, so these runs
    // need another user and are skipped where that is impossible.
    bool asNobody;
    // Makes the fault; returns the arguments and the sentence expected.
    std::function<std::vector<std::string>(const std::string& src, const std::string& dst,
                                           std::string& sentence)>
        make;
};

// Each row of the table sets up one fault through make, and the loop below then holds every run to
// the same outcome: status 2, one exact sentence on stderr, and both folders unchanged.
TEST_F(FolderChecksTest, UnusableFoldersAreRefusedBeforeAnyFileIsRead) {
    const std::vector<RefusedCase> cases = {
        {"source missing", false,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             sentence = "원본 폴더가 없습니다: " + s + "-missing";
             return std::vector<std::string>{s + "-missing", d};
         }},
        {"source is a file", false,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             sentence = "원본이 폴더가 아닙니다: " + s + "/a.jpg";
             return std::vector<std::string>{s + "/a.jpg", d};
         }},
        {"result below a file", false,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             // A regular file as the parent makes the lookup of "sub" fail with "not a directory"
             // instead of "no such file", so the path cannot pass for a missing folder that could
             // be made.
             WriteText(d + "-file", "x");
             sentence = "결과 폴더를 살펴볼 수 없습니다: " + d + "-file/sub: 폴더가 아님";
             return std::vector<std::string>{s, d + "-file/sub"};
         }},
        {"result cannot be made", true,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             sentence = "결과 폴더를 만들 수 없습니다: " + d + "/new/deeper: 권한이 없음";
             return std::vector<std::string>{s, d + "/new/deeper"};  // in root's 0755 folder
         }},
        {"result a dangling link", false,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             // The target does not exist, so following the link finds nothing, yet mkdir fails
             // with "file exists" because the link itself holds the name.
             symlink("nowhere", (d + "/link").c_str());
             sentence = "결과 폴더를 만들 수 없습니다: " + d + "/link: 파일이 이미 있음";
             return std::vector<std::string>{s, d + "/link"};
         }},
        {"result is a file", false,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             WriteText(d + "-file", "x");
             sentence = "결과가 폴더가 아닙니다: " + d + "-file";
             return std::vector<std::string>{s, d + "-file"};
         }},
        {"result not writable", true,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             sentence = "결과 폴더에 쓸 수 없습니다: " + d + ": 권한이 없음";
             return std::vector<std::string>{"-r", s, d};  // root's 0755 folder
         }},
        {"source not readable", true,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             chmod(s.c_str(), 0700);
             // The result folder is handed to the user of the run, so that the unreadable source
             // is the only fault left to report.
             chown(d.c_str(), 65534, 65534);
             sentence = "원본 폴더를 읽을 수 없습니다: " + s + ": 권한이 없음";
             return std::vector<std::string>{s, d};
         }},
        {"result is the source", false,
         [](const std::string& s, const std::string&, std::string& sentence) {
             sentence =
                 "결과 폴더가 원본 폴더와 같아서 원본 파일이 다시 압축된 파일로 바뀝니다. "
                 "그래도 하려면 --in-place를 주십시오";
             return std::vector<std::string>{s, s};
         }},
        {"result is the source by another path", false,
         [](const std::string& s, const std::string& d, std::string& sentence) {
             // The two arguments differ as text, "src/./" and "dst/same", but lead to one folder.
             // A comparison of the strings would let this run through.
             symlink(s.c_str(), (d + "/same").c_str());
             sentence =
                 "결과 폴더가 원본 폴더와 같아서 원본 파일이 다시 압축된 파일로 바뀝니다. "
                 "그래도 하려면 --in-place를 주십시오";
             return std::vector<std::string>{"-r", s + "/./", d + "/same"};
         }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !CanRunAsNobody()) {
            std::printf("skipping '%s': needs root and setpriv to run as nobody\n", c.name);
            continue;
        }
        // A fresh tree for each case, not the fixture's, so a planted link or a changed mode
        // cannot leak into the next case.
        TempDir caseDir;
        // Nobody must be able to pass through the parent, or the run would fail here and not at
        // the fault under test.
        chmod(caseDir.path().c_str(), 0755);
        const std::string s = caseDir / "src", d = caseDir / "dst";
        MakeDir(s);
        MakeDir(d);
        Photo(s + "/a.jpg");
        const auto before = Fingerprint(s);
        std::string sentence;
        std::vector<std::string> args = c.make(s, d, sentence);
        // Listed after make, because some cases put a link into the result folder themselves. An
        // earlier list would blame the run for it.
        const std::vector<std::string> resultsBefore = ListTree(d);
        args.insert(args.begin(), KorvaneBatchPath());
        const ProgramResult run = c.asNobody ? RunAsNobody(args) : RunProgram(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // The whole of stderr is compared, so a second message or a missing line feed fails too.
        EXPECT_EQ(run.err, "korvane-batch: " + sentence + "\n");
        EXPECT_EQ(Fingerprint(s), before);
        EXPECT_EQ(ListTree(d), resultsBefore);
        // TearDown covers only the fixture's own folder, so the modes changed in this case are
        // restored here, before caseDir goes out of scope.
        RunProgram({"/bin/chmod", "-R", "u+rwx", caseDir.path()});
    }
}

// A missing RESULT is made with its parents, as mkdir -p makes it, and the
// run goes on as into an empty folder; a dry run leaves it missing.
TEST_F(FolderChecksTest, AMissingResultFolderIsMadeWithItsParents) {
    const std::string made = dir / "new/deeper/result";
    for (const char* language : {"ko_KR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(language);
        const bool english = language[0] == 'e';
        // The real run of the first language leaves the folders behind, and the second dry run
        // needs them missing again.
        RunProgram({"/bin/rm", "-rf", dir / "new"});
        const ProgramResult dry = RunProgram({"/usr/bin/env", std::string("LC_ALL=") + language,
                                              KorvaneBatchPath(), "-n", src, made});
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(
            dry.err,
            english
                ? "korvane-batch: the result folder is missing; a real run makes it: " + made + "\n"
                : "korvane-batch: 결과 폴더가 없습니다. 실제로 실행하면 만듭니다: " + made + "\n");
        // Checks the topmost missing parent, so a dry run that made only part of the path would
        // also fail.
        EXPECT_NE(access((dir / "new").c_str(), F_OK), 0);

        const ProgramResult run = RunProgram({"/usr/bin/env", std::string("LC_ALL=") + language,
                                              KorvaneBatchPath(), "--quiet", src, made});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out,
                  english ? "The 1 file was processed!\n" : "1개의 파일 전부 처리 완료!\n");
        // The exact list also shows that no working file stays beside the result.
        EXPECT_EQ(ListTree(dir / "new"),
                  (std::vector<std::string>{"deeper/", "deeper/result/", "deeper/result/a.jpg"}));
        EXPECT_TRUE(DecodeJpeg(ReadBytes(made + "/a.jpg")).ok);
    }
}

TEST_F(FolderChecksTest, InPlaceReplacesTheOriginalsWithCompleteResults) {
    Photo(src + "/b.jpg", 2);
    const auto before = Fingerprint(src);
    // The trailing slash makes the two spellings differ, while both name the same folder.
    const ProgramResult run = RunProgram({KorvaneBatchPath(), "--in-place", src, src + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2개의 파일 전부 처리 완료!\n");
    EXPECT_EQ(ListTree(src), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        const Bytes now = ReadBytes(src + "/" + name);
        // A strictly smaller file shows that the original was really replaced, as one left
        // untouched would have equal size.
        EXPECT_LT(now.size(), bytes.size());
        EXPECT_TRUE(DecodeJpeg(now).ok);
    }
}

TEST_F(FolderChecksTest, InPlaceLeavesLinksAndOtherHardLinkNamesAlone) {
    const std::string outside = dir / "outside";
    MakeDir(outside);
    Photo(outside + "/target.jpg", 3);
    MakeDir(outside + "/album");
    Photo(outside + "/album/x.jpg", 4);
    ASSERT_EQ(symlink((outside + "/target.jpg").c_str(), (src + "/link.jpg").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/album").c_str(), (src + "/album").c_str()), 0);
    // Both names now share one inode. Writing into the existing file would change the copy as
    // well, so the result has to arrive as a new file under the walked name.
    ASSERT_EQ(link((src + "/a.jpg").c_str(), (outside + "/a-copy.jpg").c_str()), 0);
    // Taken after the hard link is made, so that a-copy.jpg is part of the comparison.
    const auto outsideBefore = Fingerprint(outside);
    const Bytes original = ReadBytes(src + "/a.jpg");

    const ProgramResult run = RunProgram({KorvaneBatchPath(), "--in-place", "-r", src, src});
    // The three are a.jpg, link.jpg and album. The linked folder counts once, and x.jpg inside it
    // is not counted. One of three done gives status 1.
    EXPECT_EQ(run.status, 1);
    // The links count as files not processed.
    EXPECT_EQ(run.out, "3개의 파일중 1개 처리함\n");
    for (const char* name : {"link.jpg", "album"})
        EXPECT_NE(run.err.find(src + "/" + name + ": 심볼릭 링크라서 그대로 두었습니다\n"),
                  std::string::npos)
            << run.err;
    EXPECT_EQ(Fingerprint(outside), outsideBefore);
    // readlink adds no terminating zero. The zeroed buffer, with one byte held back from the call,
    // supplies it.
    char target[4096] = {};
    ASSERT_GT(readlink((src + "/link.jpg").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), outside + "/target.jpg");
    // The walked name holds the result, the other name the original bytes.
    const Bytes result = ReadBytes(src + "/a.jpg");
    EXPECT_NE(result, original);
    EXPECT_TRUE(DecodeJpeg(result).ok);
    EXPECT_EQ(ReadBytes(outside + "/a-copy.jpg"), original);
}

TEST_F(FolderChecksTest, AResultFolderInsideTheSourceIsAnnouncedOnStderr) {
    MakeDir(src + "/small");
    // --quiet leaves the notice: it is a warning.
    const ProgramResult run =
        RunProgram({KorvaneBatchPath(), "--quiet", "-r", src, src + "/small"});
    // The notice does not count as a failure, so the status stays 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "korvane-batch: 결과 폴더가 원본 폴더 안에 있습니다. 결과 폴더 안의 파일은 "
              "원본으로 처리하지 않습니다.\n");
    // Only the source's a.jpg is counted, although -r walks subfolders and small lies in the
    // walked tree.
    EXPECT_EQ(run.out, "1개의 파일 전부 처리 완료!\n");
}

}  // namespace
