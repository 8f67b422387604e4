#include "imaging/JpegDecoder.h"
#include "imaging/lossless/LibraryCoefficients.h"
#include "imaging/lossless/LosslessCoding.h"

namespace korvane::lossless {

bool WriteBaseline(const CoefficientPicture& picture, const CodingOptions& /*options*/,
                   std::vector<uint8_t>& out, std::string& reason) {
    return WriteLibraryCoefficients(picture, LibraryScans::Baseline, out, reason);
}

bool RecodeProgressive(const std::vector<uint8_t>& baseline, const CodingOptions& options,
                       std::vector<uint8_t>& out, std::string& reason) {
    DecodeOptions decodeOptions;
    decodeOptions.fastPath = options.fastPath;
    CJpegDecoder decoder(decodeOptions);
    CoefficientPicture picture;
    if (!decoder.Open(baseline.data(), baseline.size(), reason) ||
        !decoder.ReadCoefficients(picture, reason))
        return false;
    return WriteProgressive(picture, options, out, reason);
}

}  // namespace korvane::lossless
