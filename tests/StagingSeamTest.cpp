// A staging file never follows nor touches what someone planted at the very
// name it is about to use: the names come from a source the test controls.
#include "batch/StagingFile.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>

using namespace korvane;

namespace {

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The suffixes handed out, in order: the planted names first, then fresh ones.
const char* const kSuffixes[] = {"linkfull", "linkdead", "plantedf"};
std::atomic<int> g_next{0};

std::string PlantedFirst() {
    const int i = g_next++;
    if (i < 3) return kSuffixes[i];
    return "fresh" + std::to_string(100 + i);
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string LinkTarget(const std::string& path) {
    char target[4096] = {};
    if (readlink(path.c_str(), target, sizeof target - 1) < 0) return "(not a link)";
    return target;
}

struct PlantCase {
    const char* name;
    bool anonymousAllowed;  // O_TMPFILE where the file system has it, named at commit
};

void PrintTo(const PlantCase& c, std::ostream* out) {
    *out << c.name;
}

class StagingSeam : public testing::TestWithParam<PlantCase> {
protected:
    void SetUp() override {
        g_next = 0;
        CStagingFile::SetSuffixSource(PlantedFirst);
        CStagingFile::SetAnonymousAllowed(GetParam().anonymousAllowed);
    }
    void TearDown() override {
        CStagingFile::SetSuffixSource(nullptr);
        CStagingFile::SetAnonymousAllowed(true);
    }
};

TEST_P(StagingSeam, PlantedLinksAndFilesAtItsNamesAreLeftAlone) {
    TempDir dir;
    MakeDir(dir / "out");
    WriteText(dir / "victim.txt", "someone's precious file");
    const std::string prefix = dir / "out/" + std::string(CStagingFile::kNamePrefix);
    ASSERT_EQ(symlink((dir / "victim.txt").c_str(), (prefix + "linkfull").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nothing-here").c_str(), (prefix + "linkdead").c_str()), 0);
    WriteText(prefix + "plantedf", "planted");
    WriteText(dir / "out/photo.jpg", "OLD");

    {
        CStagingFile staging;
        ASSERT_TRUE(staging.Create(dir / "out/photo.jpg", 0644)) << staging.Error();
        std::fputs("NEW", staging.Stream());
        ASSERT_TRUE(staging.Commit()) << staging.Error();
        // Every planted name was offered and passed over.
        EXPECT_GE(g_next.load(), 4);
    }

    EXPECT_EQ(Text(dir / "out/photo.jpg"), "NEW");
    EXPECT_EQ(Text(dir / "victim.txt"), "someone's precious file");
    EXPECT_FALSE(FileExists(dir / "nothing-here"));
    EXPECT_EQ(LinkTarget(prefix + "linkfull"), dir / "victim.txt");
    EXPECT_EQ(LinkTarget(prefix + "linkdead"), dir / "nothing-here");
    EXPECT_EQ(Text(prefix + "plantedf"), "planted");
    struct stat st;
    ASSERT_EQ(lstat((prefix + "plantedf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Nothing else is left: the planted three, the result and no staging file.
    EXPECT_EQ(Entries(dir / "out"),
              (std::vector<std::string>{".korvane-linkdead", ".korvane-linkfull",
                                        ".korvane-plantedf", "photo.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, StagingSeam,
                         testing::Values(PlantCase{"NamedFromTheStart", false},
                                         PlantCase{"NamedAtCommit", true}),
                         CaseName<PlantCase>);

}  // namespace
