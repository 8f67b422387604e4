/*
 * Runs the fast decoder, the fast encoder and the two coefficient writers on one small generated
 * picture and compares their output with libjpeg's, byte for byte. libjpeg first writes the
 * picture as a progressive file; that file feeds both decoders and later the coefficient writers,
 * while the raw raster feeds both encoders. The first disagreement ends the check with a text that
 * says where it lay. FastPathsTrusted runs the check over the functions that TheFastPaths collects
 * and keeps the answer for later callers.
 */
#include "imaging/FastPathCanary.h"

#include "i18n/Messages.h"
#include "imaging/JpegCodec.h"
#include "imaging/LibJpegGlue.h"
#include "imaging/lossless/FastCoefficients.h"
#include "imaging/lossless/LibraryCoefficients.h"
#include "imaging/lossless/LosslessCoding.h"
#include "imaging/progressive/ProgressiveEncode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace korvane {

namespace {

// Four bands of the encoder, several of the decoder, and edges that end
// inside a block.
constexpr int kWidth = 77;
// 77 is 9 blocks of 8 pixels and 5 over, 203 is 25 blocks and 3 over.
constexpr int kHeight = 203;
constexpr int kQuality = 85;

// The noise starts from a fixed seed and wraps as unsigned arithmetic does, so each run compares
// the same picture. The first step gives a grain of 28 and the first pixel 28, 0, 228, the last
// being -28 masked with 255. The raster comes back empty when its block cannot be allocated.
Raster CanaryPicture() {
    Raster raster = Raster::Allocate(kWidth, kHeight, 3, ColorSpace::Rgb);
    if (raster.pixels.empty()) return raster;
    unsigned char* p = raster.pixels.data();
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = static_cast<int>((noise >> 16) & 31);
            *p++ = static_cast<unsigned char>((x * 3 + grain) & 255);
            *p++ = static_cast<unsigned char>((y * 2 + (x ^ y)) & 255);
            *p++ = static_cast<unsigned char>(((x + y) * 5 - grain) & 255);
        }
    }
    return raster;
}

// jpeg_mem_dest gets its buffer from malloc, so it must go back through free, not delete.
struct FreeMemory {
    void operator()(unsigned char* p) const { std::free(p); }
};

// The picture as libjpeg writes it progressive: the kind of file the fast
// decoder takes.
bool EncodeProgressive(const Raster& raster, std::vector<unsigned char>& file) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    libjpeg::SetEncodingParameters(cinfo, raster.width, raster.height, raster.components,
                                   raster.colorSpace, kQuality);
    // Builds the scan script from the component count and JPEG colour space, so those must be set
    // first, and the script must stand before jpeg_start_compress.
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    libjpeg::WriteAllRows(cinfo, raster.pixels.data(), rowBytes);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Takes ownership before the copy, because assign can throw.
    const std::unique_ptr<unsigned char, FreeMemory> owned(buffer);
    file.assign(buffer, buffer + size);
    return true;
}

// libjpeg's own pixels of a file, at its defaults.
bool DecodeWithLibjpeg(const std::vector<unsigned char>& file, std::vector<unsigned char>& pixels) {
    jpeg_decompress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    pixels.assign(rowBytes * cinfo.output_height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The lossless writers on the canary file's coefficients, against what
// libjpeg's jpeg_write_coefficients writes of them.
bool CoefficientWritersAgree(const FastPaths& paths, const std::vector<unsigned char>& file,
                             std::string& difference) {
    lossless::ExpectedFrame expected;
    expected.width = kWidth;
    expected.height = kHeight;
    expected.components = 3;
    expected.progressive = true;
    fastdecode::FastDecodeLimits limits;
    limits.memoryCap = uint64_t{64} << 20;
    limits.parallel = false;
    limits.progressiveOnly = false;
    lossless::CoefficientPicture picture;
    // Both writers of each pair below get this one picture, so a difference in their bytes comes
    // from the writing, not from the reading.
    if (lossless::ReadFastCoefficients(file.data(), file.size(), expected, limits, picture) !=
        fastdecode::FastDecodeResult::Decoded) {
        difference = Tr("고속 디코더가 점검용 그림을 거절함");
        return false;
    }
    std::vector<uint8_t> reference, fast;
    std::string reason;
    if (!lossless::WriteLibraryCoefficients(picture, lossless::LibraryScans::Baseline, reference,
                                            reason) ||
        !paths.writeBaseline(picture, fast) || fast != reference) {
        difference = Tr("무손실 기본 인코더의 바이트가 libjpeg와 다름");
        return false;
    }
    // The function that TheFastPaths puts in writeProgressive is this same
    // progressive::EncodeProgressive with fastPath left at its default. Turning it off here is
    // what makes this side the reference.
    progressive::ProgressiveOptions libjpegOnly;
    libjpegOnly.parallel = false;
    libjpegOnly.fastPath = false;
    if (!progressive::EncodeProgressive(picture, libjpegOnly, reference, reason) ||
        !paths.writeProgressive(picture, fast) || fast != reference) {
        difference = Tr("프로그레시브 인코더의 바이트가 libjpeg와 다름");
        return false;
    }
    return true;
}

}  // namespace

// The functions run with parallelism off, which matters inside the call_once of FastPathsTrusted:
// a oneTBB thread waiting for its own parallel work may pick up another task, and if that task
// asked FastPathsTrusted it would wait for the very call its own thread is in.
FastPaths TheFastPaths() {
    FastPaths paths;
    paths.decode = [](const std::vector<unsigned char>& file,
                      const fastdecode::ExpectedPicture& expected, Raster& raster) {
        fastdecode::FastDecodeLimits limits;
        limits.memoryCap = uint64_t{64} << 20;
        limits.parallel = false;
        return fastdecode::DecodeFast(file.data(), file.size(), expected, limits, raster);
    };
    paths.encode = [](const Raster& raster, int quality, std::vector<uint8_t>& out) {
        // Called directly, not through EncodeToMemory: the canary's 77 x 203 = 15,631 pixels lie
        // below the size at which that method tries the fast encoder.
        return fastencode::EncodeFast(raster, quality, false, out);
    };
    paths.writeBaseline = [](const lossless::CoefficientPicture& picture,
                             std::vector<uint8_t>& out) {
        return lossless::WriteBaselineFast(picture, false, out);
    };
    paths.writeProgressive = [](const lossless::CoefficientPicture& picture,
                                std::vector<uint8_t>& out) {
        progressive::ProgressiveOptions options;
        options.parallel = false;
        std::string reason;
        return progressive::EncodeProgressive(picture, options, out, reason);
    };
    return paths;
}

bool FastPathsAgreeWithLibjpeg(const FastPaths& paths, std::string& difference) {
    const Raster picture = CanaryPicture();
    std::vector<unsigned char> progressive, expectedPixels;
    if (picture.pixels.empty() || !EncodeProgressive(picture, progressive) ||
        !DecodeWithLibjpeg(progressive, expectedPixels)) {
        difference = Tr("libjpeg가 점검용 그림을 만들지 못함");
        return false;
    }
    fastdecode::ExpectedPicture expected;
    expected.width = kWidth;
    expected.height = kHeight;
    expected.components = 3;
    expected.progressive = true;
    expected.colorSpace = ColorSpace::Rgb;
    expected.codedColors = fastdecode::CodedColors::YCbCr;
    Raster decoded;
    if (paths.decode(progressive, expected, decoded) != fastdecode::FastDecodeResult::Decoded) {
        difference = Tr("고속 디코더가 점검용 그림을 거절함");
        return false;
    }
    const size_t bytes = expectedPixels.size();
    // The dimensions are compared first, since memcmp then reads 77 x 3 x 203 = 46,893 bytes from
    // both blocks.
    if (decoded.width != kWidth || decoded.height != kHeight || decoded.components != 3 ||
        std::memcmp(decoded.pixels.data(), expectedPixels.data(), bytes) != 0) {
        difference = Tr("고속 디코더의 픽셀이 libjpeg와 다름");
        return false;
    }

    std::vector<unsigned char> reference;
    std::string reason;
    EncodeOptions libjpegOnly;
    // Must stay false: EncodeToMemory would otherwise ask FastPathsTrusted, which may be the
    // caller here, and its call_once would wait for itself.
    libjpegOnly.fastPath = false;
    if (!CJpegCodec().EncodeToMemory(picture, kQuality, reference, reason, libjpegOnly)) {
        difference = Tr("libjpeg가 점검용 그림을 인코딩하지 못함: ") + reason;
        return false;
    }
    std::vector<uint8_t> banded;
    if (paths.encode(picture, kQuality, banded) != fastencode::FastEncodeResult::Encoded) {
        difference = Tr("고속 인코더가 점검용 그림을 거절함");
        return false;
    }
    if (banded != reference) {
        difference = Tr("고속 인코더의 바이트가 libjpeg와 다름");
        return false;
    }
    return CoefficientWritersAgree(paths, progressive, difference);
}

bool FastPathsTrusted() {
    static std::once_flag once;
    static bool trusted = false;
    // Threads that arrive during the first check wait for it and then read its result. If the
    // check throws, the flag stays unset and the next caller runs it again.
    std::call_once(once, [] {
        std::string difference;
        trusted = FastPathsAgreeWithLibjpeg(TheFastPaths(), difference);
        if (!trusted) {
            const std::string line = FormatText(
                Tr("고속 디코더와 인코더를 쓰지 않습니다. 이 libjpeg와 결과가 다릅니다: %s"),
                difference.c_str());
            std::fprintf(stderr, "korvane: %s\n", line.c_str());
        }
    });
    return trusted;
}

}  // namespace korvane
