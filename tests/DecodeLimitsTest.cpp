/*
 * Checks that the JPEG decoder stops early, with a fixed reason text, on input that costs too much
 * or is broken. The builders make small JPEG files in memory with false dimensions, very many
 * scans or damaged data. The tests write them to a temporary folder and pass the path to Decode,
 * which folds the raster and the reason into one DecodeOutcome. Limits are set per call through
 * DecodeOptions, and several tests decode the same file again with one option changed, to show
 * that this option decides the result. Reasons are compared as English text, so the language is
 * fixed before the first test runs.
 */
#include "i18n/Messages.h"
#include "imaging/DecodeGuard.h"
#include "imaging/JpegCodec.h"
#include "imaging/MemoryBudget.h"

#include "tests/support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <jerror.h>

using namespace korvane;

namespace {

// Decodes and releases, giving back the reason and the geometry.
struct DecodeOutcome {
    bool ok = false;
    std::string reason;
    int width = 0, height = 0;
};

// Success is read from the raster, not from the reason: empty pixels mean failure. The raster is
// freed on return, so tests with large pictures hold no pixels between decodes.
DecodeOutcome Decode(const std::string& path, const DecodeOptions& options) {
    DecodeOutcome outcome;
    const Raster raster = CJpegCodec().DecodeFile(path, options, outcome.reason);
    outcome.ok = !raster.pixels.empty();
    outcome.width = raster.width;
    outcome.height = raster.height;
    return outcome;
}

// The reasons as an English user reads them.
class EnglishMessages : public testing::Environment {
public:
    void SetUp() override {
        // LC_ALL outranks LANG and the other LC_ variables, and it has to be set before the
        // language is selected.
        setenv("LC_ALL", "en_US.UTF-8", 1);
        SelectLanguage();
    }
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// GoogleTest owns the object and deletes it, so nothing here may.
const testing::Environment* const kEnglish = testing::AddGlobalTestEnvironment(new EnglishMessages);

// A small JPEG whose SOF0 claims other dimensions: the header is all a
// decoder sees before it sizes its buffers.
Bytes ClaimingDimensions(int width, int height) {
    JpegRecipe recipe;
    recipe.width = 8;
    recipe.height = 8;
    recipe.components = 1;
    recipe.inSpace = JCS_GRAYSCALE;
    recipe.quality = 50;
    Bytes file = MakeJpeg(recipe);
    // The search starts behind the two SOI bytes. After the marker come two length bytes and one
    // precision byte, which puts the height at i + 5 and the width at i + 7, high byte first:
    // 65000 is 0xFDE8 and is written as FD, E8.
    for (size_t i = 2; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = static_cast<unsigned char>(height >> 8);
            file[i + 6] = static_cast<unsigned char>(height & 0xFF);
            file[i + 7] = static_cast<unsigned char>(width >> 8);
            file[i + 8] = static_cast<unsigned char>(width & 0xFF);
            return file;
        }
    }
    // Without a baseline frame header nothing would be patched, and the tests would run on an
    // honest 8 x 8 picture, so this has to fail loudly.
    throw std::runtime_error("no SOF0");
}

// pub must stay the first member: libjpeg hands back only a pointer to it, and error_exit casts
// that pointer to the whole struct to reach jumpBack.
struct ScriptError {
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
};

// A valid progressive file with a very long scan script: DC first, then
// every AC coefficient of every component on its own, in 11 successive
// approximation steps (the most libjpeg allows).
std::vector<jpeg_scan_info> LongScanScript() {
    std::vector<jpeg_scan_info> scans;
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    // Each coefficient takes one first pass at bit 10 and ten refinements down to bit 0. That
    // makes 3 components x 63 coefficients x 11 passes, plus the DC scan: 2080 scans.
    for (int component = 0; component < 3; ++component)
        for (int k = 1; k < 64; ++k) {
            scans.push_back(jpeg_scan_info{1, {component, 0, 0, 0}, k, k, 0, 10});
            for (int al = 9; al >= 0; --al)
                scans.push_back(jpeg_scan_info{1, {component, 0, 0, 0}, k, k, al + 1, al});
        }
    return scans;
}

// Compresses an RGB pattern with the long script and reports the number of scans through
// scanCount. A script that libjpeg refuses ends in a std::runtime_error.
Bytes ManyScanJpeg(int width, int height, int* scanCount) {
    const std::vector<jpeg_scan_info> scans = LongScanScript();
    *scanCount = static_cast<int>(scans.size());

    const Bytes pixels = MakePattern(width, height, 3, 5);
    jpeg_compress_struct cinfo;
    ScriptError err;
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's default error_exit ends the process, and the handler must not return to the
    // library. The jump leads back to the setjmp below, where the error becomes an exception
    // outside the C code.
    err.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ScriptError*>(c->err)->jumpBack, 1);
    };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("scan script refused");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // The script goes in after jpeg_set_defaults, which clears scan_info. Only the pointer is
    // stored, so scans has to live until compression is finished.
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) +
                       static_cast<size_t>(cinfo.next_scanline) * width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated the buffer because it was given a null pointer. It belongs to the
    // caller and outlives jpeg_destroy_compress, so it is copied and then freed here.
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// Gives the offset of the first entropy-coded byte. The SOS length counts its own two bytes but
// not the marker, so a header of length 12 puts the data at i + 14.
size_t FirstScanData(const Bytes& file) {
    for (size_t i = 2; i + 3 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) return i + 2 + (file[i + 2] << 8 | file[i + 3]);
    throw std::runtime_error("no SOS");
}

Bytes Photo() {
    JpegRecipe recipe;
    recipe.width = 200;
    recipe.height = 150;
    return MakeJpeg(recipe);
}

TEST(DecodeLimits, PicturesClaimingHugeDimensionsFailAtOnce) {
    // Both sides are within libjpeg's own limit of 65500, so the budget has to do the refusing.
    // 30000 x 30000 is 900 million pixels, which is less than 1 GiB at one byte each; that case
    // passes only if more than one byte per pixel is counted.
    for (const int side : {65000, 30000}) {
        SCOPED_TRACE(side);
        TempDir dir;
        const Bytes file = ClaimingDimensions(side, side);
        EXPECT_LT(file.size(), 400u);
        WriteBytes(dir / "huge.jpg", file);
        DecodeOptions options;
        options.memoryBudget = 1ull << 30;
        const DecodeOutcome outcome = Decode(dir / "huge.jpg", options);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.reason, "too large for the memory budget");
    }
    // The old entry point has the default budget, which no machine of today
    // reaches for 65000 x 65000.
    TempDir dir;
    WriteBytes(dir / "huge.jpg", ClaimingDimensions(65000, 65000));
    EXPECT_TRUE(CJpegCodec().DecodeFile(dir / "huge.jpg").pixels.empty());
}

TEST(DecodeLimits, TheBudgetCountsTheResizeTarget) {
    TempDir dir;
    WriteBytes(dir / "photo.jpg", Photo());
    DecodeOptions options;
    options.memoryBudget = 200 * 150 * 3 * 5;  // the full-size road fits, barely
    EXPECT_TRUE(Decode(dir / "photo.jpg", options).ok);
    // The file and the budget of 450000 bytes stay the same, so only the huge resize target can
    // cause the refusal. The last case goes the other way: a small target fits into 180000 bytes.
    options.sizeLimit = 100000;
    EXPECT_EQ(Decode(dir / "photo.jpg", options).reason, "too large for the memory budget");
    options.memoryBudget = 200 * 150 * 3 * 2;
    options.sizeLimit = 50;
    EXPECT_TRUE(Decode(dir / "photo.jpg", options).ok);
}

TEST(DecodeLimits, ThousandsOfScansFailWithTooManyScans) {
    TempDir dir;
    int scans = 0;
    WriteBytes(dir / "scans.jpg", ManyScanJpeg(16, 16, &scans));
    EXPECT_GT(scans, 2000);
    DecodeOptions options;
    const DecodeOutcome strict = Decode(dir / "scans.jpg", options);
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ(strict.reason, "too many scans");
    // A file with exactly maxScans scans must pass, so the limit is inclusive.
    options.maxScans = scans;  // the file itself is sound
    EXPECT_TRUE(Decode(dir / "scans.jpg", options).ok);
}

TEST(DecodeLimits, AStopRequestEndsTheDecode) {
    TempDir dir;
    JpegRecipe recipe;
    recipe.width = 3000;
    recipe.height = 2000;
    recipe.progressive = true;
    WriteBytes(dir / "big.jpg", MakeJpeg(recipe));

    // The decoder gets only a pointer to this state, and a second thread writes to it later, so it
    // is atomic and outlives every decode in the test.
    std::atomic<int> state{1};
    DecodeOptions options;
    options.jobState = &state;
    // With the usual grace, a picture that decodes in time still finishes.
    state = DecodeOptions::kStopRequested;
    options.stopGraceMs = 60000;
    EXPECT_TRUE(Decode(dir / "big.jpg", options).ok);
    // Without it, the decode ends at once.
    options.stopGraceMs = 0;
    EXPECT_EQ(Decode(dir / "big.jpg", options).reason, "stopped");

    state = 1;
    // The grace is still 0 here. The large progressive picture keeps the decoder busy while the
    // thread sets the state, so the request is meant to arrive during the decode and not before
    // it.
    std::thread stopper([&] { state = DecodeOptions::kStopRequested; });
    const DecodeOutcome outcome = Decode(dir / "big.jpg", options);
    stopper.join();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "stopped");
}

// One row of the table. The name becomes part of the test name, so it may hold only letters,
// digits and underscores; make is a plain function pointer, so its lambdas cannot capture
// anything.
struct DamageCase {
    const char* name;
    Bytes (*make)();
    const char* reason;
};

class DamagedSources : public testing::TestWithParam<DamageCase> {};

// Decodes the same damaged file three times: strictly, with damage accepted, and through the
// overload without options, which must still return pixels. Accepted damage must not change the
// geometry of 200 x 150.
TEST_P(DamagedSources, FailUnlessAcceptedAndThenDecodeAsBefore) {
    const DamageCase& c = GetParam();
    TempDir dir;
    WriteBytes(dir / "damaged.jpg", c.make());
    DecodeOptions options;
    const DecodeOutcome strict = Decode(dir / "damaged.jpg", options);
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ(strict.reason, c.reason);

    options.acceptDamaged = true;
    const DecodeOutcome accepted = Decode(dir / "damaged.jpg", options);
    EXPECT_TRUE(accepted.ok);
    EXPECT_EQ(accepted.width, 200);
    EXPECT_EQ(accepted.height, 150);
    const Raster old = CJpegCodec().DecodeFile(dir / "damaged.jpg");
    EXPECT_FALSE(old.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedSources,
    testing::Values(DamageCase{"CutToTenPercent",
                               [] {
                                   Bytes file = Photo();
                                   // At least eight bytes of scan data are kept even if the
                                   // headers fill more than a tenth of the file, so the cut falls
                                   // in the picture data and not in a header.
                                   file.resize(std::max(FirstScanData(file) + 8, file.size() / 10));
                                   return file;
                               },
                               "truncated"},
                    DamageCase{"MarkerInsideTheEntropyData",
                               [] {
                                   Bytes file = Photo();
                                   const size_t middle = (FirstScanData(file) + file.size()) / 2;
                                   // In entropy-coded data a literal FF is followed by 00, so FF
                                   // D5 reads as a restart marker in the middle of the scan.
                                   file[middle] = 0xFF;
                                   file[middle + 1] = 0xD5;
                                   return file;
                               },
                               "corrupt data"},
                    DamageCase{"GarbageBeforeEoi",
                               [] {
                                   Bytes file = Photo();
                                   // The insertion point is just before the two EOI bytes, so the
                                   // picture data is complete and the file still ends properly;
                                   // only the three extra bytes are wrong.
                                   file.insert(file.end() - 2, {0x12, 0x34, 0x56});
                                   return file;
                               },
                               "corrupt data"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DecodeLimits, FailuresCarryTheLibrarysMessage) {
    TempDir dir;
    WriteText(dir / "text.jpg", "hello, not a picture");
    WriteText(dir / "empty.jpg", "");
    DecodeOptions options;
    // The two codes are the first letters of the text, h and e.
    EXPECT_EQ(Decode(dir / "text.jpg", options).reason, "Not a JPEG file: starts with 0x68 0x65");
    EXPECT_EQ(Decode(dir / "empty.jpg", options).reason, "Empty input file");
    EXPECT_EQ(Decode(dir / "missing.jpg", options).reason, "No such file or directory");
}

TEST(DecodeLimits, OnlyRegularFilesAreOpened) {
    TempDir dir;
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here,
    // so a decoder that simply opened the path would hang.
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket.jpg";
    // The strict comparison leaves room for the terminating zero that strcpy writes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // It is bind that creates the socket's entry in the folder.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    MakeDir(dir / "folder.jpg");
    for (const char* name : {"pipe.jpg", "socket.jpg", "folder.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Decode(dir / name, DecodeOptions{}).reason, "not a regular file");
    }
    close(sock);
}

// Only warnings about the picture data count as damage. Oddities in the Adobe or JFIF header give
// a null reason, so a file is not refused for them.
TEST(DecodeLimits, DamageCodesAreOnlyDataDamage) {
    EXPECT_STREQ(DamageReason(JWRN_JPEG_EOF), "truncated");
    EXPECT_STREQ(DamageReason(JWRN_HIT_MARKER), "corrupt data");
    EXPECT_EQ(DamageReason(JWRN_ADOBE_XFORM), nullptr);
    EXPECT_EQ(DamageReason(JWRN_JFIF_MAJOR), nullptr);
}

}  // namespace

namespace {

// Sound camera files never trip the damage hook or the scan limit.
TEST(DecodeLimitsRealPhotos, NoSoundPhotographIsTakenForDamaged) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || path.size() < 4) continue;
        // The last four characters cover both spellings, since ".jpeg" ends in "jpeg". Shorter
        // paths were skipped above, so the subtraction cannot wrap around.
        std::string suffix = path.substr(path.size() - 4);
        for (char& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix != ".jpg" && suffix != "jpeg") continue;
        ++checked;
        const DecodeOutcome outcome = Decode(path, DecodeOptions{});
        EXPECT_TRUE(outcome.ok) << path << ": " << outcome.reason;
    }
    // A folder without JPEG files would otherwise pass with nothing tested.
    EXPECT_GT(checked, 0);
}

}  // namespace
