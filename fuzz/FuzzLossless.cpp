// The lossless road on arbitrary bytes: the coefficients the fast decoder
// reads must be libjpeg's (jpeg_read_coefficients), a turn in whole blocks
// must not fail or read outside the planes, and what the baseline writer's
// fast path writes must be libjpeg's bytes (jpeg_write_coefficients) and
// decode back to the turned coefficients. The input is a JPEG file; its
// size picks the move, the trim and one thread or several.
#include "imaging/JpegDecoder.h"
#include "imaging/ZigzagOrder.h"
#include "imaging/lossless/BlockTurn.h"
#include "imaging/lossless/LosslessCoding.h"
#include "tests/support/LibJpegReference.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvane;

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 21;

bool Read(const uint8_t* data, size_t size, bool fast, lossless::CoefficientPicture& picture) {
    DecodeOptions options;
    options.fastPath = fast;
    options.memoryBudget = uint64_t{256} << 20;
    options.maxScans = 100;
    CJpegDecoder decoder(options);
    std::string reason;
    if (!decoder.Open(data, size, reason)) return false;
    // Larger pictures only take longer: each one is read twice and written
    // three times here.
    const JpegHeader& header = decoder.Header();
    if (static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > kMaxPixels)
        return false;
    return decoder.ReadCoefficients(picture, reason);
}

bool SamePlanes(const lossless::CoefficientPicture& a, const lossless::CoefficientPicture& b) {
    if (a.image.planes.size() != b.image.planes.size()) return false;
    for (size_t c = 0; c < a.image.planes.size(); ++c) {
        const fastdecode::CoefficientPlane& x = a.image.planes[c];
        const fastdecode::CoefficientPlane& y = b.image.planes[c];
        const fastdecode::FrameComponent& component = a.frame.components[c];
        if (x.Width() != y.Width() || x.Height() != y.Height()) return false;
        for (int row = 0; row < component.heightInBlocks; ++row)
            for (int column = 0; column < component.widthInBlocks; ++column)
                for (int k = 0; k < 64; ++k)
                    if (x.Block(row, column)[k] != y.Block(row, column)[k]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lossless::CoefficientPicture fast, reference;
    const bool fastRead = Read(data, size, true, fast);
    const bool referenceRead = Read(data, size, false, reference);
    if (fastRead != referenceRead) std::abort();
    if (!fastRead) return 0;
    if (!SamePlanes(fast, reference)) std::abort();

    const auto move = static_cast<UprightMove>(size % 8);
    const bool trim = (size / 8) % 2 != 0;
    const bool parallel = (size / 16) % 2 != 0;
    if (lossless::TurnPicture(fast, move, trim) == lossless::TurnResult::OutOfMemory) return 0;

    std::vector<uint8_t> quick, library;
    std::string reason;
    lossless::CodingOptions libjpegOnly;
    libjpegOnly.fastPath = false;
    if (!lossless::WriteBaseline(fast, libjpegOnly, library, reason)) return 0;
    if (lossless::WriteBaselineFast(fast, parallel, quick) && quick != library) std::abort();

    // What was written reads back as the turned picture.
    const ReferenceCoefficients back = ReferenceReadCoefficients(library.data(), library.size());
    if (!back.ok || back.planes.size() != fast.image.planes.size()) std::abort();
    for (size_t c = 0; c < back.planes.size(); ++c) {
        const fastdecode::FrameComponent& component = fast.frame.components[c];
        const ReferenceCoefficients::Plane& plane = back.planes[c];
        if (plane.width < component.widthInBlocks || plane.height < component.heightInBlocks)
            std::abort();
        for (int row = 0; row < component.heightInBlocks; ++row)
            for (int column = 0; column < component.widthInBlocks; ++column)
                for (int k = 0; k < 64; ++k) {
                    const size_t at = (static_cast<size_t>(row) * plane.width + column) * 64 +
                                      kZigzagToNatural[k];
                    if (plane.coefficients[at] != fast.image.planes[c].Block(row, column)[k])
                        std::abort();
                }
    }
    std::vector<uint8_t> progressive;
    lossless::WriteProgressive(fast, lossless::CodingOptions{}, progressive, reason);
    return 0;
}
