/*
 * Takes the pictures that follow the first one in a JPEG file and gives each the change the first
 * one went through. RedoAppendedPictures picks one of three roads for a picture: a copy, a decode
 * with a fresh encoding, or a re-coding of its coefficients. The last two put the picture's own
 * header segments, chosen by OwnSegments, back in front of the new data. A step that fails returns
 * false, and one failed picture empties the whole output.
 */
#include "batch/AppendedPictures.h"

#include "batch/BatchSettings.h"
#include "i18n/Messages.h"
#include "imaging/JpegDecoder.h"
#include "imaging/MemoryBudget.h"
#include "imaging/PictureStages.h"
#include "imaging/lossless/BlockTurn.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/Markers.h"
#include "jpegfile/MpfIndex.h"
#include "jpegfile/SegmentWriter.h"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

using namespace jpeg_markers;

// Stores the reason and returns false, so that a caller can refuse in a single return statement.
bool Refuse(std::string& reason, std::string why) {
    reason = std::move(why);
    return false;
}

// The picture's own header segments for its fresh encoding: everything but
// the encoder's own kinds, and its attribute-only MPF segment.
std::vector<JpegSegment> OwnSegments(const std::vector<JpegSegment>& segments,
                                     const AppendedOptions& options, const PictureChange& change,
                                     int width, int height) {
    CarryOptions carry = options.carry;
    // Overridden on a copy: the caller's policy is meant for the first picture, while its other
    // carry options are passed on as they are.
    carry.policy = MetadataPolicy::All;
    std::vector<JpegSegment> own = ChooseCarried(segments, carry).segments;
    // An MPF index holds sizes and offsets of pictures, which a fresh encoding makes stale, so
    // only MPF segments that parse as NotAnIndex are added back.
    for (const JpegSegment& segment : segments) {
        std::vector<MpfEntry> entries;
        std::string ignored;
        if (IsMpfSegment(segment) && ParseMpfIndex(segment.payload.data(), segment.payload.size(),
                                                   entries, ignored) == MpfParse::NotAnIndex)
            own.push_back(segment);
    }
    // These are copies, so the source bytes stay untouched. The width and height written are those
    // after the resize and the turn.
    for (JpegSegment& segment : own) {
        if (segment.marker != kApp1) continue;
        const int length = static_cast<int>(segment.payload.size());
        if (change.resetOrientation) ResetExifOrientation(segment.payload.data(), length);
        PatchExifDimensions(segment.payload.data(), length, width, height);
    }
    return own;
}

// An unchanged picture, with --no-gps its APP1 segments cleaned.
bool CopyPicture(std::span<const unsigned char> picture, const AppendedOptions& options,
                 std::vector<unsigned char>& out, std::string& reason) {
    // Filled before anything else, so both early returns below leave an exact copy of the picture.
    out.assign(picture.begin(), picture.end());
    if (!options.carry.noGps) return true;
    std::vector<JpegSegment> app1;
    for (const JpegSegment& segment : ScanSegments(picture.data(), picture.size()).segments)
        if (segment.marker == kApp1) app1.push_back(segment);
    bool changed = false;
    // An APP1 segment for which RemoveGpsFrom returns false is dropped whole. That counts as a
    // change too, or the picture would be returned with the segment still in it.
    std::erase_if(app1, [&](JpegSegment& segment) {
        if (RemoveGpsFrom(segment, changed)) return false;
        changed = true;
        return true;
    });
    if (!changed) return true;
    std::vector<unsigned char> cleaned;
    // Composed into a separate buffer, so `out` is replaced only once the cleaned file is
    // complete.
    if (!ComposeWithSegments(picture.data(), picture.size(), app1, cleaned, reason)) return false;
    out = std::move(cleaned);
    return true;
}

bool RedoPicture(std::span<const unsigned char> picture, const PictureChange& change,
                 const AppendedOptions& options, std::vector<unsigned char>& out,
                 std::string& reason, bool& stopped) {
    CJpegDecoder decoder(options.decode);
    if (!decoder.Open(picture.data(), picture.size(), reason)) {
        // Tells the caller whether a stop ended the work or the picture itself could not be read.
        stopped = decoder.Stopped();
        return false;
    }
    const JpegHeader header = decoder.Header();
    int width = header.width;
    int height = header.height;
    if (change.resized) ScaledSize(change, header.width, header.height, width, height);
    // Estimated with the target size and before Decode, so a picture beyond the limit is refused
    // before its pixels are decoded.
    if (options.maxJobBytes != 0 &&
        EstimateJobBytes(header, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                         picture.size()) > options.maxJobBytes)
        return Refuse(reason, TooLargeReason());
    Raster raster = decoder.Decode(reason);
    // An empty pixel buffer is how the decode, the resize and the turn each signal failure.
    if (raster.pixels.empty()) {
        stopped = decoder.Stopped();
        return false;
    }

    // The first picture's stages, by its factor and its move.
    if (width != raster.width || height != raster.height) {
        raster = ResizeRaster(std::move(raster), width, height, reason);
        if (raster.pixels.empty()) return false;
    }
    // Turned after the resize, because the target size is for the unturned sides. A quarter turn
    // swaps them, so the code below reads the raster's own size instead of `width` and `height`.
    raster = TurnRaster(std::move(raster), change.move, reason);
    if (raster.pixels.empty()) return false;

    // Built before the encoding, which takes the raster over and with it the size needed here.
    const std::vector<JpegSegment> own =
        OwnSegments(ScanSegments(picture.data(), picture.size()).segments, options, change,
                    raster.width, raster.height);
    std::vector<unsigned char> encoded;
    if (!EncodeRaster(std::move(raster), options.quality, options.encode, options.progressive,
                      encoded, reason))
        return false;
    return ComposeWithSegments(encoded.data(), encoded.size(), own, out, reason);
}

// The picture from its own coefficients, turned as the first one was.
bool RecodePictureLosslessly(std::span<const unsigned char> picture, const PictureChange& change,
                             const AppendedOptions& options, std::vector<unsigned char>& out,
                             std::string& reason, bool& stopped) {
    CJpegDecoder decoder(options.decode);
    lossless::CoefficientPicture coefficients;
    if (!decoder.Open(picture.data(), picture.size(), reason)) {
        stopped = decoder.Stopped();
        return false;
    }
    const JpegHeader header = decoder.Header();
    // Checked once the header is known and before the coefficients are read into memory.
    if (options.maxJobBytes != 0 &&
        EstimateLosslessJobBytes(header, picture.size()) > options.maxJobBytes)
        return Refuse(reason, TooLargeReason());
    if (!decoder.ReadCoefficients(coefficients, reason)) {
        stopped = decoder.Stopped();
        return false;
    }
    // Only the move is applied on this road; the sizes in `change` are not read.
    switch (lossless::TurnPicture(coefficients, change.move.move, options.trim)) {
        case lossless::TurnResult::Turned:
        case lossless::TurnResult::TrimmedTurned:
            break;
        // A picture that could not be turned is a failure here and is not carried as it stands.
        case lossless::TurnResult::LeftAsIs:
            return Refuse(reason, Tr("뒤에 붙은 그림을 무손실로 회전할 수 없습니다"));
        case lossless::TurnResult::OutOfMemory:
            return Refuse(reason, Tr("회전할 수 없습니다: 메모리가 모자랍니다"));
    }
    // Read after the turn, which can swap the sides or trim them, and before the coefficients are
    // moved into the encoder.
    const std::vector<JpegSegment> own =
        OwnSegments(ScanSegments(picture.data(), picture.size()).segments, options, change,
                    coefficients.frame.width, coefficients.frame.height);
    std::vector<unsigned char> encoded;
    if (!EncodeCoefficients(std::move(coefficients), options.progressive, encoded, reason))
        return false;
    return ComposeWithSegments(encoded.data(), encoded.size(), own, out, reason);
}

}  // namespace

// The flag beside the move is true for the two quarter turns, which swap the sides (4000 x 3000
// becomes 3000 x 4000), and false for the half turn. An unknown rotation value gives the default
// transform.
UprightTransform MoveForRotation(int rotation, int exifOrientation) {
    switch (rotation) {
        case RotateCW:
            return {UprightMove::Clockwise, true};
        case RotateHalf:
            return {UprightMove::HalfTurn, false};
        case RotateCCW:
            return {UprightMove::CounterClockwise, true};
        case RotateAuto:
            return UprightTransformFor(exifOrientation);
        default:
            return {};
    }
}

// Each side is scaled by its own ratio. If the first picture went from 4000 x 3000 to 1000 x 750,
// one of 1023 x 767 becomes 255 x 191, the fractions of 255.75 and 191.75 being cut off.
void ScaledSize(const PictureChange& change, int width, int height, int& newWidth, int& newHeight) {
    // 64-bit products; truncated as the first picture's target is.
    auto scale = [](int size, int to, int from) {
        // Without a size to scale from, the side stays as it is, which also keeps the division
        // from dividing by zero.
        if (from <= 0) return size;
        const long long scaled = static_cast<long long>(size) * to / from;
        // A side of 3 at 1000/4000 truncates to 0 and is raised to 1; the upper bound keeps the
        // cast to int in range.
        return static_cast<int>(std::clamp<long long>(scaled, 1, INT32_MAX));
    };
    newWidth = scale(width, change.toWidth, change.fromWidth);
    newHeight = scale(height, change.toHeight, change.fromHeight);
}

bool RedoAppendedPictures(std::span<const std::span<const unsigned char>> pictures,
                          const PictureChange& change, const AppendedOptions& options,
                          std::vector<std::vector<unsigned char>>& out, std::string& reason,
                          bool& stopped) {
    out.clear();
    // Cleared here once, since the functions below set it only when the decoder fails.
    stopped = false;
    for (const std::span<const unsigned char> picture : pictures) {
        std::vector<unsigned char> done;
        const bool ok =
            options.lossless
                ? RecodePictureLosslessly(picture, change, options, done, reason, stopped)
            : change.Changes() ? RedoPicture(picture, change, options, done, reason, stopped)
                               : CopyPicture(picture, options, done, reason);
        // All or nothing: if the second of three pictures fails, the finished first one is dropped
        // and the third is not tried.
        if (!ok) {
            out.clear();
            return false;
        }
        out.push_back(std::move(done));
    }
    return true;
}

}  // namespace korvane
