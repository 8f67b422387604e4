/*
 * Reads a JPEG's coefficients through the parallel decoder, but only when its parse agrees with
 * what libjpeg's header read found. The stream is parsed first, then checked against the expected
 * frame and the limits, and only then decoded. A mismatch or an exceeded limit gives Declined, a
 * stop request gives Stopped.
 */
#include "imaging/lossless/FastCoefficients.h"

#include "imaging/fastdecode/CoefficientDecoder.h"
#include "imaging/fastdecode/StreamParser.h"

namespace korvane::lossless {

fastdecode::FastDecodeResult ReadFastCoefficients(const unsigned char* data, size_t size,
                                                  const ExpectedFrame& expected,
                                                  const fastdecode::FastDecodeLimits& limits,
                                                  CoefficientPicture& picture) {
    using fastdecode::FastDecodeResult;
    fastdecode::Layout layout;
    if (!data || !fastdecode::ParseStream(data, size, layout)) return FastDecodeResult::Declined;
    const fastdecode::Frame& frame = layout.frame;
    // These checks need only the parsed layout, so an oversized picture is declined before its
    // blocks are decoded. A scan count or byte size equal to its limit still passes.
    if (frame.width != expected.width || frame.height != expected.height ||
        static_cast<int>(frame.components.size()) != expected.components ||
        frame.progressive != expected.progressive ||
        static_cast<int>(layout.scans.size()) > limits.maxScans ||
        fastdecode::CoefficientImageBytes(frame) > limits.memoryCap)
        return FastDecodeResult::Declined;
    // Decoding goes into a local, so the caller's picture is untouched unless the result is
    // Decoded.
    CoefficientPicture decoded;
    switch (
        fastdecode::DecodeCoefficients(layout, data, decoded.image, limits.parallel, limits.stop)) {
        case fastdecode::CoefficientResult::Decoded:
            break;
        case fastdecode::CoefficientResult::Stopped:
            return FastDecodeResult::Stopped;
        case fastdecode::CoefficientResult::Declined:
            return FastDecodeResult::Declined;
    }
    // DecodeCoefficients was handed only the image; geometry and tables come from the parse, the
    // colour space from libjpeg's reading.
    decoded.frame = frame;
    decoded.quantTables = layout.quantTables;
    decoded.colorSpace = expected.colorSpace;
    picture = std::move(decoded);
    return FastDecodeResult::Decoded;
}

}  // namespace korvane::lossless
