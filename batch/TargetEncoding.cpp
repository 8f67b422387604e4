#include "batch/TargetEncoding.h"

#include "imaging/metric/LumaProbe.h"
#include "imaging/metric/Ssim.h"

#include <algorithm>
#include <utility>

namespace korvane {

uint64_t TargetSearchBytes(const QualityTarget& target, uint64_t width, uint64_t height,
                           int components) {
    if (!target.Searches() || width == 0 || height == 0) return 0;
    const uint64_t pixels = width > UINT64_MAX / height ? UINT64_MAX : width * height;
    const uint64_t perPixel = 4 * static_cast<uint64_t>(components > 0 ? components : 1) +
                              (target.goal == QualityGoal::Ssim ? 3 : 0);
    return pixels > UINT64_MAX / perPixel ? UINT64_MAX : pixels * perPixel;
}

bool EncodeToTarget(
    const Raster& raster, const QualityTarget& target, const EncodeOptions& options,
    const std::function<uint64_t(const std::vector<unsigned char>&, int)>& resultSize,
    std::vector<unsigned char>& out, TargetOutcome& outcome, std::string& reason) {
    const CJpegCodec codec;
    const bool bySsim = target.goal == QualityGoal::Ssim;
    const metric::LumaPlane encodedLuma = bySsim ? metric::LumaOf(raster) : metric::LumaPlane{};
    // An SSIM probe is the luma alone, encoded and decoded (ProbeLuma, which
    // skips the entropy coding between): its samples are those of the whole
    // picture's encoding, block for block, under the same table. The result
    // is encoded once, at the quality chosen.
    const bool colour = raster.components > 1;
    Raster luma;
    if (bySsim && colour) {
        luma = Raster::Allocate(encodedLuma.width, encodedLuma.height, 1, ColorSpace::Grayscale);
        if (luma.pixels.empty()) {
            reason = "not enough memory for the luma";
            return false;
        }
        std::copy(encodedLuma.samples.begin(), encodedLuma.samples.end(), luma.pixels.data());
    }
    const Raster& probed = bySsim && colour ? luma : raster;
    // The chosen encoding is the last probe that met the target or, when
    // none did, the last probe (SearchQuality): only those two are kept.
    std::vector<unsigned char> lastMet, last, probe;
    double lastMetSsim = -1.0, lastSsim = -1.0;
    uint64_t lastMetBytes = 0, lastBytes = 0;
    metric::LumaPlane decoded;  // the probes' samples, one block for all of them
    bool failed = false;
    const QualityChoice choice = SearchQuality(
        target,
        [&](int quality) {
            bool met = false;
            double ssim = -1.0;
            uint64_t bytes = 0;
            if (bySsim) {
                if (!metric::ProbeLuma(probed, quality, options, decoded, reason)) {
                    failed = true;
                    return false;
                }
                ssim = metric::MeanSsim(encodedLuma, decoded);
                met = ssim >= target.minSsim;
            } else {
                if (!codec.EncodeToMemory(probed, quality, probe, reason, options)) {
                    failed = true;
                    return false;
                }
                bytes = resultSize(probe, quality);
                met = bytes <= target.maxBytes;
            }
            if (met) {
                lastMet.swap(probe);
                lastMetSsim = ssim;
                lastMetBytes = bytes;
            } else {
                last.swap(probe);
                lastSsim = ssim;
                lastBytes = bytes;
            }
            return met;
        },
        &failed);
    if (failed) return false;
    outcome.choice = choice;
    out = std::move(choice.met ? lastMet : last);
    outcome.ssim = choice.met ? lastMetSsim : lastSsim;
    outcome.resultBytes = choice.met ? lastMetBytes : lastBytes;
    if (bySsim && !codec.EncodeToMemory(raster, choice.quality, out, reason, options)) return false;
    return true;
}

}  // namespace korvane
