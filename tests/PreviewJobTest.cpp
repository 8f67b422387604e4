// The preview's road: ComposePreview gives exactly the bytes a run writes for
// the same settings, writes nothing, and fails where the run fails.
#include "batch/PreviewJob.h"
#include "imaging/MemoryBudget.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace korvane;

namespace {

// One row of settings for the comparison between preview and run; it applies to all four source
// files, while keepsLow speaks of low.jpg alone.
struct PreviewCase {
    const char* name;
    bool resize;
    unsigned sizeLimit;
    bool noEnlarge;
    int rotation;
    MetadataPolicy metadata;
    unsigned quality;
    bool keepsLow;  // the run keeps low.jpg's own bytes
};

void PrintTo(const PreviewCase& c, std::ostream* os) {
    *os << c.name;
}

// A photograph tagged as lying on its side, one whose re-encoding would grow
// (so the run keeps its bytes), a grey one, and one that is no JPEG at all.
void MakeSources(const std::string& src) {
    JpegRecipe lying;
    // Encoded at 97, above each quality in the table (40 to 85). The orientation value 6 means in
    // EXIF that a viewer has to turn the picture 90 degrees clockwise.
    lying.width = 120, lying.height = 80, lying.seed = 7, lying.quality = 97;
    lying.app1Payloads = {OrientedExif(6, 120, 80)};
    WriteJpeg(src + "/lying.jpg", lying);
    JpegRecipe low;
    low.width = 72, low.height = 56, low.quality = 30;
    // Three bytes a pixel, 12096 in all.
    Bytes noise(72 * 56 * 3);
    // The fixed start value makes the noise the same on each run, so whether low.jpg keeps its
    // bytes cannot vary between runs.
    unsigned state = 12345;
    for (unsigned char& byte : noise) {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The byte comes from bits 16 to 23,
        // since the low bits of such a generator repeat after short periods. The first step gives
        // state 3554416254, and so the byte 220.
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    WriteJpeg(src + "/low.jpg", low, noise);
    JpegRecipe grey;
    grey.width = 50, grey.height = 90, grey.components = 1, grey.inSpace = JCS_GRAYSCALE;
    grey.seed = 9;
    // The upper-case extension makes the run prove that it picks up such names too: its result is
    // read back further down.
    WriteJpeg(src + "/grey.JPEG", grey);
    WriteText(src + "/words.jpg", "just words\n");
}

class PreviewJobTest : public testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewJobTest, PreviewBytesAreTheRunsBytesAndNothingIsWritten) {
    const PreviewCase& c = GetParam();
    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst", tmp = dir / "tmp";
    MakeDir(src);
    MakeDir(dst);
    MakeDir(tmp);
    MakeSources(src);
    // Taken before any preview, so that a file added beside the sources shows up as a difference.
    const std::vector<std::string> sourceTree = ListTree(src);

    RecordingHost host;
    host.m_strSourceFolder = src;
    host.m_strResultFolder = dst;
    host.m_nQuality = c.quality;
    host.m_bResize = c.resize;
    host.m_nSizeLimit = c.sizeLimit;
    host.m_bNoEnlarge = c.noEnlarge;
    host.m_metadata = c.metadata;
    // The run takes the rotation from the host, the preview as an argument; both must get the same
    // value or the bytes differ.
    host.rotation = c.rotation;

    // Previews first: nothing may appear anywhere, not even a temporary file.
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned. From here on oldTmp
    // only tells whether the variable was set.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    // A temporary file created under TMPDIR now lands in a folder that was empty, where the check
    // below sees it.
    setenv("TMPDIR", tmp.c_str(), 1);
    std::map<std::string, PreviewResult> previews;
    for (const char* name : {"lying.jpg", "low.jpg", "grey.JPEG", "words.jpg"})
        previews[name] = ComposePreview(host, c.rotation, src + "/" + name);
    EXPECT_TRUE(ListTree(dst).empty());
    EXPECT_TRUE(ListTree(tmp).empty());
    EXPECT_EQ(ListTree(src), sourceTree);

    // One undecodable file does not make the batch return false: words.jpg fails in this very run
    // and is reported through host.failures.
    ASSERT_TRUE(host.RunBatch());
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");

    for (const auto& [name, preview] : previews) {
        SCOPED_TRACE(name);
        // Read after the run, so this also shows that the run left the source as it was.
        EXPECT_EQ(preview.sourceBytes, ReadBytes(src + "/" + name));
        if (name == "words.jpg") {
            EXPECT_FALSE(preview.ok);
            // Exactly one failure in the whole batch, so entry 0 must belong to words.jpg and its
            // second member can be compared with the preview's reason.
            ASSERT_EQ(host.failures.size(), 1u);
            EXPECT_EQ(preview.reason, host.failures[0].second);
            EXPECT_FALSE(FileExists(dst + "/" + name));
            continue;
        }
        ASSERT_TRUE(preview.ok) << preview.reason;
        // Compared inside EXPECT_TRUE, so a mismatch does not print the picture's bytes.
        EXPECT_TRUE(preview.resultBytes == ReadBytes(dst + "/" + name));
        const DecodedJpeg shown = DecodeJpeg(preview.resultBytes);
        ASSERT_TRUE(shown.ok);
        // The facts must describe the picture after resizing and turning, as decoded from the
        // result.
        EXPECT_EQ(shown.width, preview.facts.finalWidth);
        EXPECT_EQ(shown.height, preview.facts.finalHeight);
    }
    // Noise at a low quality keeps its bytes where nothing changes its pixels.
    EXPECT_EQ(previews["low.jpg"].facts.keptSource, c.keepsLow);
}

// Why keepsLow differs, for the 72x56 low.jpg: Defaults changes no pixels, and NoEnlargeAuto has a
// limit of 100 that would only enlarge it and no orientation tag to follow. ResizedTurned shrinks
// it to 64 and turns it, and NoMetadataHalf turns it, so both need a new encoding.
INSTANTIATE_TEST_SUITE_P(
    Settings, PreviewJobTest,
    testing::Values(
        PreviewCase{"Defaults", false, 1024, false, RotateNone, MetadataPolicy::Exif, 80, true},
        PreviewCase{"ResizedTurned", true, 64, false, RotateCW, MetadataPolicy::Exif, 70, false},
        PreviewCase{"NoEnlargeAuto", true, 100, true, RotateAuto, MetadataPolicy::All, 85, true},
        PreviewCase{"NoMetadataHalf", false, 1024, false, RotateHalf, MetadataPolicy::None, 40,
                    false}),
    [](const testing::TestParamInfo<PreviewCase>& param) { return std::string(param.param.name); });

// With KORVANE_PHOTO_TREE: a real photograph, resized as a user would.
TEST(PreviewJobPhotoTest, RealPhotographMatchesTheRun) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    // An empty value counts as unset.
    if (!tree || !*tree) GTEST_SKIP() << "set KORVANE_PHOTO_TREE to use real photographs";
    const std::string photo = FirstJpegFile(tree, true);
    ASSERT_FALSE(photo.empty());
    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    MakeDir(src);
    MakeDir(dst);
    // Copied into a folder of its own, so the batch handles this one photograph and writes nothing
    // into the tree.
    WriteBytes(src + "/photo.jpg", ReadBytes(photo));
    RecordingHost host;
    host.m_strSourceFolder = src;
    host.m_strResultFolder = dst;
    host.m_bResize = true;
    host.m_nSizeLimit = 1600;
    const PreviewResult preview = ComposePreview(host, RotateNone, src + "/photo.jpg");
    ASSERT_TRUE(preview.ok) << preview.reason;
    ASSERT_TRUE(host.RunBatch());
    EXPECT_TRUE(preview.resultBytes == ReadBytes(dst + "/photo.jpg"));
}

// A picture beyond the memory limit is refused as the run refuses it.
TEST(PreviewJobLimitTest, APictureTooLargeForTheBudgetFailsAsInTheRun) {
    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    MakeDir(src);
    MakeDir(dst);
    WritePhoto(src + "/big.jpg", 400, 300);
    RecordingHost host;
    host.m_strSourceFolder = src;
    host.m_strResultFolder = dst;
    // 400x300 is 120000 pixels, so even one byte a pixel exceeds this.
    host.m_nMemoryLimit = 10000;  // below the picture's estimate
    const PreviewResult preview = ComposePreview(host, RotateNone, src + "/big.jpg");
    ASSERT_TRUE(host.RunBatch());
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_FALSE(preview.ok);
    EXPECT_EQ(preview.reason, host.failures[0].second);
    EXPECT_TRUE(preview.resultBytes.empty());
}

// The peak resident memory of this process since the last reset, or -1
// where the system cannot reset it.
long long ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    return clear << "5\n" && clear.flush() ? 0 : -1;
}
long long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// A 2 GB sparse file, a progressive photograph followed by zeros: the
// preview takes the run's budget and reads what the run reads. Within the
// budget it shows the photograph without reading the zeros; beyond it, it
// is refused before anything is read.
TEST(PreviewJobLimitTest, ASparseGiantIsNeverReadWhole) {
    TempDir dir;
    const std::string giant = dir / "giant.jpg";
    JpegRecipe recipe;
    recipe.width = 640, recipe.height = 480, recipe.progressive = true, recipe.quality = 95;
    WriteJpeg(giant, recipe);
    const Bytes photograph = ReadBytes(giant);
    std::filesystem::resize_file(giant, 2ull << 30);
    const struct {
        const char* what;
        uint64_t memoryLimit;
        bool ok;
    } cases[] = {{"within the budget", 16ull << 30, true},
                 {"beyond the budget", 1ull << 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchSettings settings;
        settings.m_nMemoryLimit = c.memoryLimit;
        if (ResetPeakResident() != 0) GTEST_SKIP() << "cannot reset the peak resident memory";
        const PreviewResult preview = ComposePreview(settings, RotateNone, giant);
        EXPECT_LT(PeakResidentKiB(), 512 * 1024) << "peak resident KiB";
        EXPECT_EQ(preview.ok, c.ok) << preview.reason;
        EXPECT_EQ(preview.facts.sourceBytes, 2ull << 30);
        if (c.ok) {
            EXPECT_TRUE(preview.sourceBytes == photograph);
        } else {
            EXPECT_EQ(preview.reason, TooLargeReason());
            EXPECT_TRUE(preview.sourceBytes.empty());
        }
    }
}

TEST(FirstJpegFileTest, TheFolderOwnFilesByNameThenItsSubfolders) {
    TempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "b");
    // The content is no JPEG: the search goes by name alone.
    WriteText(dir / "b/z.jpg", "x");
    WriteText(dir / "a/notes.txt", "x");
    EXPECT_EQ(FirstJpegFile(dir.path(), false), "");
    // Folder a comes first by name but holds only notes.txt, so the search moves on to b.
    EXPECT_EQ(FirstJpegFile(dir.path(), true), dir / "b/z.jpg");
    WriteText(dir / "a/y.JPEG", "x");
    EXPECT_EQ(FirstJpegFile(dir.path(), true), dir / "a/y.JPEG");
    WriteText(dir / "m.jpg", "x");
    WriteText(dir / "k.jpeg", "x");
    MakeDir(dir / "c.jpg");  // a folder named like a file is no file
    // The folder's own files come before a/y.JPEG, and k.jpeg before m.jpg, although m.jpg was
    // written first. The folder c.jpg would win by name if folders counted.
    EXPECT_EQ(FirstJpegFile(dir.path(), true), dir / "k.jpeg");
    EXPECT_EQ(FirstJpegFile(dir / "missing", true), "");
}

}  // namespace
