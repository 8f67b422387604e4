#include "imaging/fastdecode/FastDecode.h"

#include "imaging/fastdecode/BandRenderer.h"
#include "imaging/fastdecode/CoefficientDecoder.h"
#include "imaging/fastdecode/ScanDecoder.h"
#include "imaging/fastdecode/StreamParser.h"

namespace korvane::fastdecode {

namespace {

// Room for libjpeg's own small allocations beside its coefficient arrays:
// a file near the cap is left to libjpeg, which decides it.
constexpr uint64_t kLibraryMargin = 8u << 20;

// The stream, as our parser reads it, is the file libjpeg's header read
// described.
bool Agrees(const Layout& layout, const ExpectedPicture& expected) {
    const Frame& frame = layout.frame;
    return frame.width == expected.width && frame.height == expected.height &&
           static_cast<int>(frame.components.size()) == expected.components &&
           frame.progressive == expected.progressive && layout.colors == expected.codedColors;
}

// One sequential scan of all components with restart intervals: each band
// decodes the intervals it needs itself, so that coefficients are only held
// for the bands in flight.
bool DecodesByBand(const Layout& layout) {
    const Frame& frame = layout.frame;
    // Without a restart interval the scan is a single segment, and every band would have to decode
    // it from the first MCU again.
    if (frame.progressive || layout.scans.size() != 1 || layout.scans[0].restartInterval == 0)
        return false;
    const size_t count = frame.components.size();
    // A scan of one component counts its rows in blocks, not MCUs. With v = 2 a frame row would be
    // two of them, and the rows a band asks for would no longer match the rows decoded.
    if (count == 1) return frame.components[0].h == 1 && frame.components[0].v == 1;
    return layout.scans[0].components.size() == count;
}

FastDecodeResult DecodeBandByBand(const Layout& layout, const unsigned char* data,
                                  const ExpectedPicture& expected, const FastDecodeLimits& limits,
                                  Raster& raster) {
    const Frame& frame = layout.frame;
    const Scan& scan = layout.scans[0];
    ScanSegments segments;
    if (!PrepareSegments(frame, scan, data, segments)) return FastDecodeResult::Declined;
    const size_t rasterBytes = RasterBlockSize(frame.width, frame.height, expected.components);
    PixelBlock pixels = PixelBlock::Allocate(rasterBytes);
    if (pixels.empty()) return FastDecodeResult::Declined;
    const BandRows rows = [&](int first, int end, CoefficientImage& band) {
        return DecodeScanRows(frame, scan, segments, first, end, band);
    };
    if (!RenderBandsFrom(layout, rows, pixels.data(), limits.parallel, limits.stop))
        return limits.stop && limits.stop() ? FastDecodeResult::Stopped
                                            : FastDecodeResult::Declined;
    raster = Raster::Of(std::move(pixels), frame.width, frame.height, expected.components,
                        expected.colorSpace);
    return FastDecodeResult::Decoded;
}

}  // namespace

bool TakesPicture(const ExpectedPicture& expected, const FastDecodeLimits& limits) {
    if (!expected.huffman8Bit || (limits.progressiveOnly && !expected.progressive)) return false;
    // The renderer converts YCbCr to RGB and passes grey through; nothing else.
    return (expected.components == 3 && expected.codedColors == CodedColors::YCbCr &&
            expected.colorSpace == ColorSpace::Rgb) ||
           (expected.components == 1 && expected.codedColors == CodedColors::Grayscale &&
            expected.colorSpace == ColorSpace::Grayscale);
}

FastDecodeResult DecodeFast(const unsigned char* data, size_t size, const ExpectedPicture& expected,
                            const FastDecodeLimits& limits, Raster& raster) {
    Layout layout;
    if (!TakesPicture(expected, limits) || !data || !ParseStream(data, size, layout) ||
        !Agrees(layout, expected))
        return FastDecodeResult::Declined;
    if (static_cast<int>(layout.scans.size()) > limits.maxScans) return FastDecodeResult::Declined;
    if (DecodesByBand(layout)) return DecodeBandByBand(layout, data, expected, limits, raster);
    const Frame& frame = layout.frame;
    const uint64_t coefficientBytes = CoefficientImageBytes(frame);
    const size_t rasterBytes = RasterBlockSize(frame.width, frame.height, expected.components);
    // A progressive file's arrays are what libjpeg would hold under the same
    // cap; a baseline file's come on top of the raster.
    const uint64_t need = coefficientBytes + (frame.progressive ? 0 : rasterBytes) + kLibraryMargin;
    if (rasterBytes == 0 || need > limits.memoryCap) return FastDecodeResult::Declined;

    CoefficientImage image;
    PixelBlock pixels = PixelBlock::Allocate(rasterBytes);
    if (pixels.empty()) return FastDecodeResult::Declined;
    CoefficientResult decoded;
    bool rendered;
    if (limits.parallel) {
        // The bands are rendered while the last scans are still decoding.
        BandPipeline pipeline(layout, image, pixels.data(), limits.stop);
        decoded = DecodeCoefficients(layout, data, image, true, limits.stop,
                                     [&pipeline](int rows) { pipeline.RowsReady(rows); });
        rendered = decoded == CoefficientResult::Decoded && pipeline.Finish();
    } else {
        decoded = DecodeCoefficients(layout, data, image, false, limits.stop);
        rendered = decoded == CoefficientResult::Decoded &&
                   RenderBands(layout, image, pixels.data(), false, limits.stop);
    }
    if (decoded == CoefficientResult::Stopped) return FastDecodeResult::Stopped;
    if (decoded == CoefficientResult::Declined) return FastDecodeResult::Declined;
    if (!rendered)
        return limits.stop && limits.stop() ? FastDecodeResult::Stopped
                                            : FastDecodeResult::Declined;
    raster = Raster::Of(std::move(pixels), frame.width, frame.height, expected.components,
                        expected.colorSpace);
    return FastDecodeResult::Decoded;
}

}  // namespace korvane::fastdecode
