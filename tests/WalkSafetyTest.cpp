// The walk over trees that are not what they seem: folders reached by many
// links, folders and entries that cannot be read, paths beyond the system's
// limit, and a result folder inside the source.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <string>

using namespace korvane;

namespace {

void Photo(const std::string& path, unsigned seed = 1) {
    WritePhoto(path, 32, 24, seed, 98);
}

size_t CountJpegResults(const std::string& root) {
    const std::vector<std::string> tree = ListTree(root);
    return static_cast<size_t>(std::count_if(tree.begin(), tree.end(), [](const std::string& n) {
        return n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0;
    }));
}

class WalkSafetyTest : public testing::Test {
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
    }
    std::string Message() const { return host.messages.empty() ? "" : host.messages.back(); }
};

// 13 folders, each with one picture and two links to the next: 8,191 paths
// lead to a picture, but there are 13 pictures.
TEST_F(WalkSafetyTest, AFolderReachedByManyLinksIsWalkedOnce) {
    constexpr int kFolders = 13;
    const std::string real = dir / "real";
    MakeDir(real);
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = real + "/d" + std::to_string(i);
        MakeDir(folder);
        Photo(folder + "/f" + std::to_string(i) + ".jpg", i + 1);
        if (i + 1 < kFolders) {
            const std::string next = "../d" + std::to_string(i + 1);
            ASSERT_EQ(symlink(next.c_str(), (folder + "/a").c_str()), 0);
            ASSERT_EQ(symlink(next.c_str(), (folder + "/b").c_str()), 0);
        }
    }
    host.m_strSourceFolder = real + "/d0";
    host.RunBatch();
    EXPECT_EQ(host.ranges, std::vector<int>{kFolders});
    EXPECT_EQ(Message(), "13개의 파일 전부 처리 완료!");
    EXPECT_EQ(CountJpegResults(dst), static_cast<size_t>(kFolders));
    const std::vector<std::string> tree = ListTree(dst);
    for (int i = 0; i < kFolders; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".jpg";
        EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                                [&](const std::string& path) {
                                    return path.substr(path.rfind('/') + 1) == name;
                                }),
                  1)
            << name;
    }
    EXPECT_EQ(tree.size(), 2u * kFolders - 1);  // 13 results in 12 folders
}

TEST_F(WalkSafetyTest, AnEntryThatCannotBeExaminedIsAFailureWithItsReason) {
    Photo(src + "/good.jpg");
    ASSERT_EQ(symlink("itself", (src + "/itself").c_str()), 0);  // ELOOP
    host.RunBatch();
    EXPECT_EQ(host.ranges, std::vector<int>{2});
    EXPECT_EQ(Message(), "2개의 파일중 1개 처리함");
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].first, src + "/itself");
    EXPECT_EQ(host.failures[0].second,
              "항목을 살펴볼 수 없습니다: 심볼릭 링크가 너무 여러 번 이어짐");

    // Without subfolders an entry that is not a JPEG name is none of the run's.
    RecordingHost flat;
    flat.m_strSourceFolder = src;
    flat.m_strResultFolder = dir / "dst";
    flat.RunBatch();
    EXPECT_EQ(flat.messages, std::vector<std::string>{"1개의 파일 전부 처리 완료!"});
    EXPECT_TRUE(flat.failures.empty());
}

// A chain of folders deeper than PATH_MAX, built one level at a time.
TEST_F(WalkSafetyTest, APathBeyondTheSystemLimitIsAFailureWithItsReason) {
    const std::string level(200, 'x');
    Photo(src + "/top.jpg");
    int fd = open(src.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string path = src;
    std::string firstTooLong;
    for (int depth = 0; depth < 24; ++depth) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        const int next = openat(fd, level.c_str(), O_DIRECTORY | O_RDONLY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += "/" + level;
        if (firstTooLong.empty() && path.size() >= PATH_MAX) firstTooLong = path;
    }
    // A picture beyond the limit, which the walk cannot reach and says so.
    const Bytes picture = ReadBytes(src + "/top.jpg");
    const int file = openat(fd, "deep.jpg", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, picture.data(), picture.size()), static_cast<ssize_t>(picture.size()));
    close(file);
    close(fd);

    host.RunBatch();
    EXPECT_EQ(host.ranges, std::vector<int>{2});
    EXPECT_EQ(Message(), "2개의 파일중 1개 처리함");
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].first, firstTooLong);
    EXPECT_EQ(host.failures[0].second, "경로가 시스템이 허용하는 길이(4096바이트)보다 깁니다");
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/top.jpg")).ok);
    // rm walks with openat, where paths beyond PATH_MAX are no problem.
    EXPECT_EQ(RunProgram({"/bin/rm", "-rf", src, dst}).status, 0);
}

TEST_F(WalkSafetyTest, AResultFolderInsideTheSourceIsAnnouncedBeforeTheFiles) {
    Photo(src + "/p.jpg");
    MakeDir(src + "/out");
    Photo(src + "/out/earlier.jpg");
    host.m_strResultFolder = src + "/out";
    size_t noticesAtStart = 99;
    host.onProgress = [&](int) {
        if (noticesAtStart == 99) noticesAtStart = host.notices.size();
    };
    host.RunBatch();
    EXPECT_EQ(noticesAtStart, 1u);
    EXPECT_EQ(host.notices,
              std::vector<std::string>{"결과 폴더가 원본 폴더 안에 있습니다. 결과 "
                                       "폴더 안의 파일은 원본으로 처리하지 않습니다."});
    EXPECT_EQ(Message(), "1개의 파일 전부 처리 완료!");

    // Without subfolders the result folder is never near the walk.
    RecordingHost flat;
    flat.m_strSourceFolder = src;
    flat.m_strResultFolder = src + "/out";
    flat.RunBatch();
    EXPECT_TRUE(flat.notices.empty());
}

// Permission checks bite only for another user: the real program as nobody.
class WalkAsNobodyTest : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
        chmod(dir.path().c_str(), 0755);
        MakeDir(src);
        MakeDir(dst);
        ASSERT_EQ(chown(dst.c_str(), 65534, 65534), 0);
    }
    void TearDown() override {
        // Open again whatever a case closed, so that the folder can go.
        RunProgram({"/bin/chmod", "-R", "u+rwx", dir.path()});
    }
};

TEST_F(WalkAsNobodyTest, AFolderThatCannotBeListedCountsAsOneFailure) {
    Photo(src + "/a.jpg");
    MakeDir(src + "/closed");
    Photo(src + "/closed/b.jpg");
    Photo(src + "/closed/c.jpg", 2);
    ASSERT_EQ(chmod((src + "/closed").c_str(), 0), 0);
    const ProgramResult run = RunAsNobody({KorvaneBatchPath(), "--quiet", "-r", src, dst});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "2개의 파일중 1개 처리함\n");
    EXPECT_EQ(run.err, src + "/closed: 폴더를 읽을 수 없습니다: 권한이 없음\n");
}

TEST_F(WalkAsNobodyTest, EntriesOfAFolderThatCanBeReadButNotSearchedAreFailures) {
    MakeDir(src + "/names-only");
    Photo(src + "/names-only/a.jpg");
    MakeDir(src + "/names-only/deeper");
    ASSERT_EQ(chmod((src + "/names-only").c_str(), 0744), 0);
    const ProgramResult run = RunAsNobody({KorvaneBatchPath(), "-r", src, dst});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "2개의 파일중 하나도 처리 못함!\n");
    for (const char* name : {"a.jpg", "deeper"})
        EXPECT_NE(run.err.find(src + "/names-only/" + name +
                               ": 항목을 살펴볼 수 없습니다: 권한이 없음\n"),
                  std::string::npos)
            << run.err;
}

}  // namespace
