/*
 * Carries a decoded picture to encoded bytes: a raster is resized or turned, then encoded as
 * baseline and, on request, re-coded as progressive. The lossless path has no raster and writes
 * coefficients directly. The resize and turn stages take their raster by value, and a block that
 * Raster::Of refuses comes out as an empty raster, which is what sets the reason.
 */
#include "imaging/PictureStages.h"

#include "i18n/Messages.h"
#include "imaging/FilesInFlight.h"
#include "imaging/Resampler.h"
#include "imaging/Rotator.h"
#include "imaging/lossless/LosslessCoding.h"

#include <utility>

namespace korvane {

namespace {

// The coefficient coding asks what the decoder and the encoder ask: spread
// over the threads only where this file may.
lossless::CodingOptions CodingForThisFile() {
    lossless::CodingOptions coding;
    coding.parallel = ThreadsForOneFile() > 1;
    return coding;
}

}  // namespace

Raster ResizeRaster(Raster picture, int width, int height, std::string& reason) {
    const CResampler resampler;
    PixelBlock resized = resampler.Resample(picture.pixels.data(), picture.width, picture.height,
                                            picture.components, width, height);
    // Both values are read before the reset below, which puts them back to 0 and Unknown. Until
    // that reset the source and the resized block are alive together.
    const int components = picture.components;
    const ColorSpace colorSpace = picture.colorSpace;
    picture = Raster{};  // the old block goes before the new one is handed on
    Raster result = Raster::Of(std::move(resized), width, height, components, colorSpace);
    if (result.pixels.empty())
        reason = Tr("크기를 바꿀 수 없습니다: 잘못된 크기이거나 메모리가 모자랍니다");
    return result;
}

Raster TurnRaster(Raster picture, const UprightTransform& move, std::string& reason) {
    // ApplyUprightMove gives an empty block for None, which would be reported further down as a
    // failed turn.
    if (move.move == UprightMove::None) return picture;
    static const CRotator rotator;  // holds no state; shared by every job
    PixelBlock turned = ApplyUprightMove(rotator, move.move, picture.pixels.data(), picture.width,
                                         picture.height, picture.components);
    // Raster::Of compares byte counts only, so it cannot catch a missed swap: 4000 x 3000 after a
    // quarter turn must become 3000 x 4000, and both have the same product.
    const int width = move.swapsSize ? picture.height : picture.width;
    const int height = move.swapsSize ? picture.width : picture.height;
    const int components = picture.components;
    const ColorSpace colorSpace = picture.colorSpace;
    picture = Raster{};
    Raster result = Raster::Of(std::move(turned), width, height, components, colorSpace);
    if (result.pixels.empty()) reason = Tr("회전할 수 없습니다: 메모리가 모자랍니다");
    return result;
}

bool RecodeAsProgressive(std::vector<unsigned char>& encoded, std::string& reason) {
    std::vector<unsigned char> progressive;
    // The new file is built in its own vector and replaces the baseline bytes only on success.
    if (!lossless::RecodeProgressive(encoded, CodingForThisFile(), progressive, reason))
        return false;
    encoded = std::move(progressive);
    return true;
}

bool EncodeRaster(const Raster& picture, int quality, const EncodeOptions& options,
                  bool progressive, std::vector<unsigned char>& out, std::string& reason) {
    if (!CJpegCodec().EncodeToMemory(picture, quality, out, reason, options)) return false;
    // A failed re-coding does not clear out here, so callers must go by the return value.
    return !progressive || RecodeAsProgressive(out, reason);
}

bool EncodeCoefficients(lossless::CoefficientPicture picture, bool progressive,
                        std::vector<unsigned char>& out, std::string& reason) {
    const lossless::CodingOptions coding = CodingForThisFile();
    const bool written = progressive ? lossless::WriteProgressive(picture, coding, out, reason)
                                     : lossless::WriteBaseline(picture, coding, out, reason);
    picture = lossless::CoefficientPicture{};
    return written;
}

}  // namespace korvane
