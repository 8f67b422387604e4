/*
 * Checks that a file written through CStagingFile appears at its destination only when committed,
 * and otherwise leaves nothing behind. The order throughout is Create beside the destination,
 * write to Stream, then Commit, or destruction without it. The fixture switches anonymous files
 * off to force the named kind, while the plain tests take whatever the file system offers. Folder
 * listings taken before and after show what is visible at each stage.
 */
#include "fileio/StagingFile.h"

#include "fileio/Paths.h"
#include "tests/support/StagingContent.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using namespace korvane;

namespace {

// Sorted because directory iteration has no fixed order; hidden names are included, so a leftover
// staging file would show up.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The named staging files that file systems without O_TMPFILE get.
class NamedStaging : public testing::Test {
protected:
    // The switch is static and shared by the whole process, so the destructor has to set it back
    // or later tests would lose the anonymous mode.
    NamedStaging() { CStagingFile::SetAnonymousAllowed(false); }
    ~NamedStaging() override { CStagingFile::SetAnonymousAllowed(true); }
};

TEST_F(NamedStaging, IsAFreshHiddenNonJpegFileInTheDestinationsFolder) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        CStagingFile staging;
        ASSERT_TRUE(staging.Create(dir / "photo.jpg", 0640)) << staging.Error();
        EXPECT_EQ(staging.Name().rfind(".korvane-", 0), 0u);
        // The prefix takes 9 characters, which leaves 8 for the suffix.
        EXPECT_EQ(staging.Name().size(), 17u);
        EXPECT_FALSE(IsJpegName(staging.Name()));
        EXPECT_TRUE(FileExists(dir / staging.Name()));
        struct stat st;
        ASSERT_EQ(lstat((dir / staging.Name()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        names.push_back(staging.Name());
    }
    std::sort(names.begin(), names.end());
    // After sorting, equal names would be neighbours, so unique finds nothing only if all twenty
    // differ.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});  // every one removed
}

TEST_F(NamedStaging, CommitReplacesTheDestinationWhole) {
    TempDir dir;
    WriteText(dir / "photo.jpg", "OLD");
    // It looks like a staging file but belongs to nobody here, so the commit must not sweep it
    // away.
    WriteText(dir / ".korvane-00000000", "someone else's");
    CStagingFile staging;
    ASSERT_TRUE(staging.Create(dir / "photo.jpg", 0644));
    std::fputs("a longer first try", staging.Stream());
    EXPECT_EQ(staging.Size(), 18);
    // The second text is shorter than the first, so without emptying, old bytes would remain in
    // the result.
    ASSERT_TRUE(EmptyStaging(staging));
    std::fputs("NEW", staging.Stream());
    EXPECT_EQ(staging.Size(), 3);
    ASSERT_TRUE(staging.Commit()) << staging.Error();
    const Bytes bytes = ReadBytes(dir / "photo.jpg");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "NEW");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{".korvane-00000000", "photo.jpg"}));
}

// Where the file system has O_TMPFILE, an unfinished result has no name at
// all, so a killed writer leaves nothing; the commit still replaces the
// destination whole and leaves no staging name.
TEST(StagingFile, WithoutANameUntilItIsCommitted) {
    TempDir dir;
    WriteText(dir / "photo.jpg", "OLD");
    CStagingFile staging;
    ASSERT_TRUE(staging.Create(dir / "photo.jpg", 0600)) << staging.Error();
    // Only known after Create, since support depends on the file system holding the folder.
    if (!staging.IsAnonymous()) GTEST_SKIP() << "this file system has no O_TMPFILE";
    std::fputs("NEW", staging.Stream());
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"photo.jpg"});
    ASSERT_TRUE(staging.Commit()) << staging.Error();
    const Bytes bytes = ReadBytes(dir / "photo.jpg");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "NEW");
    struct stat st;
    ASSERT_EQ(stat((dir / "photo.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(StagingFile, AnUncommittedFileLeavesNothing) {
    TempDir dir;
    {
        // The inner scope runs the destructor before the folder is listed.
        CStagingFile staging;
        ASSERT_TRUE(staging.Create(dir / "photo.jpg", 0644)) << staging.Error();
        std::fputs("half", staging.Stream());
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
}

TEST(StagingFile, AMissingFolderIsAFailureWithItsReason) {
    TempDir dir;
    CStagingFile staging;
    EXPECT_FALSE(staging.Create(dir / "missing/photo.jpg", 0644));
    EXPECT_NE(staging.Error().find("그런 파일이나 폴더가 없음"), std::string::npos);
    // After a failed Create there is no stream to write to.
    EXPECT_EQ(staging.Stream(), nullptr);
}

}  // namespace
