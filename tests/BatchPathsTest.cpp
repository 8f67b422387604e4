/*
 * Checks the path helpers as pure text functions, then checks that they fit with the staging
 * files. The first two tests pass literal strings and touch no disk. The last one creates real
 * files in a temporary folder and feeds their names back into IsJpegName, so a change to either
 * the naming or the suffix rule can break it.
 */
#include "fileio/Paths.h"
#include "fileio/StagingFile.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace korvane;

namespace {

namespace fs = std::filesystem;

// The length rule shows in the bare names: ".jpg" is nothing but suffix and fails, while "x.jpg"
// has one character more and passes.
TEST(JpegNameTest, SuffixAnyCaseOnPathsLongerThanTheSuffix) {
    const struct {
        const char* path;
        bool jpeg;
    } cases[] = {
        {"/s/A.JPG", true},
        {"/s/b.Jpeg", true},
        {"/s/c.jpg", true},
        {"/s/d.jpe", false},
        {"/s/e.jpg.bak", false},
        {"/s/f.JPEG", true},
        {".jpg", false},
        {"x.jpg", true},
        {".jpeg", false},
        {"x.jpeg", true},
        {"jpeg", false},
        {"/s/g.jpgx", false},
        {"/s/h.gif", false},
        {"/s/i.jPeG", true},
        {"/s/j.jpg ", false},
        {"/s/k.\xea\xb0\x80jpg", false},
        {"/s/\xea\xb0\x80.jpg", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsJpegName(c.path), c.jpeg);
    }
}

TEST(FolderTexts, TrimmingAndTrailingSlashes) {
    // All six ASCII white-space characters go from both ends; inner blanks stay, as "a b" shows
    // below.
    EXPECT_EQ(TrimWhiteSpace(" \t\n\v\f\r/photos \r\n"), "/photos");
    EXPECT_EQ(TrimWhiteSpace("   "), "");
    EXPECT_EQ(TrimWhiteSpace(""), "");
    EXPECT_EQ(TrimWhiteSpace("a b"), "a b");
    EXPECT_EQ(WithOneTrailingSlash("/photos"), "/photos/");
    EXPECT_EQ(WithOneTrailingSlash("/photos///"), "/photos/");
    // The root keeps its only slash and gains no second one.
    EXPECT_EQ(WithOneTrailingSlash("/"), "/");
    EXPECT_EQ(WithoutTrailingSlashes("/photos//"), "/photos");
    // A backslash is an ordinary file-name character here.
    EXPECT_EQ(WithOneTrailingSlash("/photos\\"), "/photos\\/");
}

TEST(StagingName, NeverPassesTheJpegNameTest) {
    TempDir dir;
    // Named, as on a file system without O_TMPFILE (anonymous ones get such a
    // name only for the moment of their rename).
    CStagingFile::SetAnonymousAllowed(false);
    for (const char* name : {"a.jpg", "b.JPEG", "c.jpg.jpg"}) {
        SCOPED_TRACE(name);
        CStagingFile staging;
        ASSERT_TRUE(staging.Create(dir / name, 0644)) << staging.Error();
        EXPECT_FALSE(IsJpegName(staging.Name()));
        EXPECT_TRUE(fs::exists(dir / staging.Name()));  // in the destination's folder
    }
    // The switch belongs to the class, not to one object, so leaving it off would affect later
    // tests in this process.
    CStagingFile::SetAnonymousAllowed(true);
}

}  // namespace
