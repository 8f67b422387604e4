#include "imaging/FastPathCanary.h"
#include "imaging/lossless/LosslessCoding.h"
#include "imaging/progressive/ProgressiveEncode.h"

namespace korvane::lossless {

// Progressive results come from the scan-script search and the banded
// progressive encoder (imaging/progressive), libjpeg writing the chosen
// script wherever the banded encoder declines or the fast paths are off.
bool WriteProgressive(const CoefficientPicture& picture, const CodingOptions& options,
                      std::vector<uint8_t>& out, std::string& reason) {
    progressive::ProgressiveOptions progressiveOptions;
    progressiveOptions.parallel = options.parallel;
    progressiveOptions.fastPath = options.fastPath && FastPathsTrusted();
    return progressive::EncodeProgressive(picture, progressiveOptions, out, reason);
}

}  // namespace korvane::lossless
