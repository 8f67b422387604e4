#include "imaging/lossless/LibraryCoefficients.h"
#include "imaging/lossless/LosslessCoding.h"

namespace korvane::lossless {

// The one place the progressive writer plugs in: libjpeg's own script
// (jpeg_simple_progression) with optimised tables until the scan-script
// search of imaging/progressive takes its place.
bool WriteProgressive(const CoefficientPicture& picture, const CodingOptions& /*options*/,
                      std::vector<uint8_t>& out, std::string& reason) {
    return WriteLibraryCoefficients(picture, LibraryScans::SimpleProgression, out, reason);
}

}  // namespace korvane::lossless
