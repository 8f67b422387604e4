// The APP1 carry-over seen from outside: the real korvane-batch program on a
// folder of camera-like JPEG files.

#include "imaging/JpegCodec.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/FreshEncoding.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// ---------------------------------------------------------------------------
// A camera-like Exif block: IFD0 with the usual description tags and the Exif
// IFD pointer, the Exif IFD with the capture time and the pixel dimensions,
// IFD1 with a JPEG thumbnail stored at the end of the block.

struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;  // encoded in the block's byte order; more than 4 bytes go out of line
};

class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian) : m_big(bigEndian) {}

    Bytes U16(uint32_t v) const { return Encode(v, 2); }
    Bytes U32(uint32_t v) const { return Encode(v, 4); }
    Field Ascii(uint16_t tag, const std::string& text) const {
        Bytes bytes(text.begin(), text.end());
        bytes.push_back(0);
        return {tag, 2, static_cast<uint32_t>(bytes.size()), bytes};
    }
    Field Short(uint16_t tag, uint32_t v) const { return {tag, 3, 1, Cat({U16(v), {0, 0}})}; }
    Field Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, U32(v)}; }
    Field Rational(uint16_t tag, uint32_t num, uint32_t den) const {
        return {tag, 5, 1, Cat({U32(num), U32(den)})};
    }

    // Bytes an IFD takes with its out-of-line values.
    static size_t Footprint(const std::vector<Field>& fields) {
        size_t size = 2 + 12 * fields.size() + 4;
        for (const Field& f : fields)
            if (f.value.size() > 4) size += (f.value.size() + 1) & ~size_t{1};
        return size;
    }

    // Appends an IFD at the block's current end.
    void AppendIfd(const std::vector<Field>& fields, uint32_t next) {
        const size_t start = m_tiff.size();
        size_t data = start + 2 + 12 * fields.size() + 4;
        Bytes ifd = U16(static_cast<uint32_t>(fields.size()));
        Bytes outOfLine;
        for (const Field& f : fields) {
            ifd = Cat({ifd, U16(f.tag), U16(f.type), U32(f.count)});
            if (f.value.size() <= 4) {
                Bytes inlineValue = f.value;
                inlineValue.resize(4, 0);
                ifd = Cat({ifd, inlineValue});
            } else {
                ifd = Cat({ifd, U32(static_cast<uint32_t>(data))});
                Bytes padded = f.value;
                if (padded.size() % 2) padded.push_back(0);
                outOfLine = Cat({outOfLine, padded});
                data += padded.size();
            }
        }
        m_tiff = Cat({m_tiff, ifd, U32(next), outOfLine});
    }
    void Append(const Bytes& bytes) { m_tiff = Cat({m_tiff, bytes}); }
    size_t size() const { return m_tiff.size(); }
    const Bytes& bytes() const { return m_tiff; }

private:
    Bytes Encode(uint32_t v, int n) const {
        Bytes out(n);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(v >> (m_big ? 8 * (n - 1 - i) : 8 * i));
        return out;
    }

    bool m_big;
    Bytes m_tiff;
};

struct CameraExif {
    bool bigEndian = false;
    bool longDimensions = false;  // LONG instead of SHORT pixel dimensions
    Bytes thumbnail;
};

const char* const kMake = "Korvane Optical";
const char* const kModel = "KO-7 Mark II";
const char* const kTakenAt = "2024:05:17 10:20:30";

// The whole APP1 payload, with the given values in the dimension tags; the
// block is otherwise the same for the same CameraExif, so it doubles as the
// oracle for the carried payload.
Bytes CameraPayload(const CameraExif& exif, uint32_t width, uint32_t height) {
    TiffWriter w(exif.bigEndian);
    auto ifd0 = [&](uint32_t exifAt) {
        return std::vector<Field>{w.Ascii(0x010F, kMake),    w.Ascii(0x0110, kModel),
                                  w.Short(0x0112, 1),        w.Rational(0x011A, 72, 1),
                                  w.Rational(0x011B, 72, 1), w.Short(0x0128, 2),
                                  w.Ascii(0x0132, kTakenAt), w.Long(0x8769, exifAt)};
    };
    auto exifIfd = [&] {
        const Field x = exif.longDimensions ? w.Long(0xA002, width) : w.Short(0xA002, width);
        const Field y = exif.longDimensions ? w.Long(0xA003, height) : w.Short(0xA003, height);
        return std::vector<Field>{w.Rational(0x829A, 1, 250),
                                  w.Ascii(0x9003, kTakenAt),
                                  w.Ascii(0x9004, kTakenAt),
                                  {0x9000, 7, 4, {'0', '2', '3', '1'}},
                                  w.Short(0xA001, 1),
                                  x,
                                  y};
    };
    auto ifd1 = [&](uint32_t thumbAt) {
        return std::vector<Field>{w.Short(0x0103, 6), w.Long(0x0201, thumbAt),
                                  w.Long(0x0202, static_cast<uint32_t>(exif.thumbnail.size()))};
    };

    const uint32_t ifd0At = 8;
    const uint32_t exifAt = ifd0At + static_cast<uint32_t>(TiffWriter::Footprint(ifd0(0)));
    const uint32_t ifd1At = exifAt + static_cast<uint32_t>(TiffWriter::Footprint(exifIfd()));
    const uint32_t thumbAt = ifd1At + static_cast<uint32_t>(TiffWriter::Footprint(ifd1(0)));

    w.Append(exif.bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'});
    w.Append(w.U16(42));
    w.Append(w.U32(ifd0At));
    w.AppendIfd(ifd0(exifAt), ifd1At);
    w.AppendIfd(exifIfd(), 0);
    w.AppendIfd(ifd1(thumbAt), 0);
    w.Append(exif.thumbnail);
    return Cat({{'E', 'x', 'i', 'f', 0, 0}, w.bytes()});
}

// ---------------------------------------------------------------------------

struct SourceFile {
    std::string name;
    JpegRecipe recipe;
    CameraExif exif;
};

SourceFile MakeSource(std::string name, int width, int height, int components, int quality,
                      bool bigEndian, bool longDimensions) {
    SourceFile source;
    source.name = std::move(name);
    source.recipe.width = width;
    source.recipe.height = height;
    source.recipe.components = components;
    source.recipe.inSpace = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    source.recipe.quality = quality;
    source.recipe.seed = static_cast<unsigned>(width * 31 + height);
    JpegRecipe thumb;
    thumb.width = 16;
    thumb.height = 12;
    source.exif.bigEndian = bigEndian;
    source.exif.longDimensions = longDimensions;
    source.exif.thumbnail = MakeJpeg(thumb);
    // The dimension tags state the camera's full size, as before any resize.
    source.recipe.app1Payloads = {CameraPayload(source.exif, 4000, 3000)};
    return source;
}

std::optional<std::string> ExiftoolPath() {
    for (const char* path : {"/usr/bin/exiftool", "/usr/local/bin/exiftool"})
        if (FileExists(path)) return std::string(path);
    return std::nullopt;
}

// The APP1 payload that stands right after SOI, or nothing.
std::optional<Bytes> LeadingApp1(const Bytes& file) {
    if (file.size() < 6 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF || file[3] != 0xE1)
        return std::nullopt;
    const size_t length = file[4] * 256 + file[5];
    if (length < 2 || 4 + length > file.size()) return std::nullopt;
    return Bytes(file.begin() + 6, file.begin() + 4 + static_cast<long>(length));
}

class ExifCarryOver : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDir(m_src);
        MakeDir(m_dst);
        MakeDir(m_tmp);
    }

    void Write(const SourceFile& source) { WriteJpeg(m_src + "/" + source.name, source.recipe); }

    // Runs the program with a temporary folder of the test's own, so that a
    // temporary file left behind shows.
    ProgramResult Run(const std::vector<std::string>& options) {
        std::vector<std::string> args = {KORVANE_BINARY_DIR "/cli/korvane-batch"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_src);
        args.push_back(m_dst);
        const char* saved = std::getenv("TMPDIR");
        const std::optional<std::string> old =
            saved ? std::optional<std::string>(saved) : std::nullopt;
        setenv("TMPDIR", m_tmp.c_str(), 1);
        ProgramResult result = RunProgram(args);
        if (old)
            setenv("TMPDIR", old->c_str(), 1);
        else
            unsetenv("TMPDIR");
        return result;
    }

    // The result of a carried source: SOI, the source's payload with the
    // result's pixel size in its dimension tags, then a decodable JPEG file.
    void ExpectCarried(const SourceFile& source, int width, int height) {
        SCOPED_TRACE(source.name);
        const Bytes result = ReadBytes(m_dst + "/" + source.name);
        const DecodedJpeg decoded = DecodeJpeg(result);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, width);
        EXPECT_EQ(decoded.height, height);
        EXPECT_EQ(decoded.components, source.recipe.components);

        const std::optional<Bytes> payload = LeadingApp1(result);
        ASSERT_TRUE(payload.has_value()) << "result does not begin FF D8 FF E1";
        EXPECT_EQ(*payload, CameraPayload(source.exif, static_cast<uint32_t>(decoded.width),
                                          static_cast<uint32_t>(decoded.height)));
        EXPECT_EQ(ParseJpegStructure(result).app1Count, 1);
    }

    void ExpectNoTemporaryFile() { EXPECT_EQ(ListTree(m_tmp), std::vector<std::string>()); }

    TempDir m_dir;
    const std::string m_src = m_dir / "source";
    const std::string m_dst = m_dir / "result";
    const std::string m_tmp = m_dir / "tmp";
};

TEST_F(ExifCarryOver, ResizedResultsCarryTheirNewSize) {
    const std::vector<SourceFile> sources = {
        MakeSource("color.jpg", 240, 160, 3, 90, false, false),
        MakeSource("gray.JPEG", 90, 150, 1, 90, true, true),
        MakeSource("cmyk.jpg", 100, 60, 4, 90, true, false),
    };
    for (const SourceFile& source : sources)
        Write(source);

    const ProgramResult run = Run({"--resize", "120"});
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectCarried(sources[0], 120, 80);
    ExpectCarried(sources[1], 72, 120);
    ExpectCarried(sources[2], 120, 72);
    EXPECT_EQ(ListTree(m_dst), std::vector<std::string>({"cmyk.jpg", "color.jpg", "gray.JPEG"}));
    ExpectNoTemporaryFile();
}

TEST_F(ExifCarryOver, QuarterTurnSwapsTheCarriedSize) {
    const SourceFile source = MakeSource("turned.jpg", 64, 48, 3, 90, false, true);
    Write(source);
    const ProgramResult run = Run({"--rotate", "cw"});
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectCarried(source, 48, 64);
    ExpectNoTemporaryFile();
}

// Without resize or rotation: a fresh encoding that is smaller stands behind
// the carried segment byte for byte; one that would be larger gives way to
// the source's own bytes.
TEST_F(ExifCarryOver, KeepSmallerDecidesBetweenCarriedEncodingAndSource) {
    const SourceFile fine = MakeSource("fine.jpg", 200, 150, 3, 98, false, false);
    SourceFile coarse = MakeSource("coarse.jpg", 200, 150, 3, 10, true, false);
    // Optimised tables make the coarse source smaller than its re-encoding.
    coarse.recipe.optimize = true;
    Write(fine);
    Write(coarse);

    // The fresh encodings, made with the program's own codec at its default quality.
    const Bytes fineFresh = FreshEncoding(m_src + "/" + fine.name, 80);
    const Bytes coarseFresh = FreshEncoding(m_src + "/" + coarse.name, 80);
    const Bytes fineSource = ReadBytes(m_src + "/fine.jpg");
    const Bytes coarseSource = ReadBytes(m_src + "/coarse.jpg");
    const Bytes finePayload = CameraPayload(fine.exif, 200, 150);
    const Bytes coarsePayload = CameraPayload(coarse.exif, 200, 150);
    // The fixtures really are on either side of the rule.
    ASSERT_LT(fineFresh.size() + finePayload.size() + 4, fineSource.size());
    ASSERT_GT(coarseFresh.size() + coarsePayload.size() + 4, coarseSource.size());

    const ProgramResult run = Run({});
    EXPECT_EQ(run.status, 0) << run.err;
    const Bytes app1 = {0xFF, 0xE1, static_cast<unsigned char>((finePayload.size() + 2) >> 8),
                        static_cast<unsigned char>((finePayload.size() + 2) & 0xFF)};
    EXPECT_EQ(
        ReadBytes(m_dst + "/fine.jpg"),
        Cat({{0xFF, 0xD8}, app1, finePayload, Bytes(fineFresh.begin() + 2, fineFresh.end())}));
    EXPECT_EQ(ReadBytes(m_dst + "/coarse.jpg"), coarseSource);
    ExpectNoTemporaryFile();
}

// An independent reader of Exif sees the result's pixel size and the
// source's other tags.
TEST_F(ExifCarryOver, ExiftoolReadsTheCarriedTags) {
    const std::optional<std::string> exiftool = ExiftoolPath();
    if (!exiftool) GTEST_SKIP() << "exiftool is not installed";

    const std::vector<SourceFile> sources = {
        MakeSource("little.jpg", 240, 160, 3, 90, false, false),
        MakeSource("big.jpg", 150, 90, 3, 90, true, true),
    };
    for (const SourceFile& source : sources)
        Write(source);
    const ProgramResult run = Run({"--resize", "100"});
    EXPECT_EQ(run.status, 0) << run.err;

    for (const SourceFile& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string path = m_dst + "/" + source.name;
        const DecodedJpeg decoded = DecodeJpeg(ReadBytes(path));
        ASSERT_TRUE(decoded.ok);
        const ProgramResult tags =
            RunProgram({*exiftool, "-s", "-s", "-s", "-ExifImageWidth", "-ExifImageHeight", "-Make",
                        "-Model", "-DateTimeOriginal", "-Orientation#", path});
        ASSERT_EQ(tags.status, 0) << tags.err;
        EXPECT_EQ(tags.out, std::to_string(decoded.width) + "\n" + std::to_string(decoded.height) +
                                "\n" + kMake + "\n" + kModel + "\n" + kTakenAt + "\n1\n");
        const ProgramResult thumbnail = RunProgram({*exiftool, "-b", "-ThumbnailImage", path});
        ASSERT_EQ(thumbnail.status, 0) << thumbnail.err;
        EXPECT_EQ(Bytes(thumbnail.out.begin(), thumbnail.out.end()), source.exif.thumbnail);
    }
    ExpectNoTemporaryFile();
}

}  // namespace
