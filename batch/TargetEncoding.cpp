#include "batch/TargetEncoding.h"

#include "imaging/metric/Ssim.h"

#include <utility>

namespace korvane {

bool EncodeToTarget(
    const Raster& raster, const QualityTarget& target, const EncodeOptions& options,
    const std::function<uint64_t(const std::vector<unsigned char>&, int)>& resultSize,
    std::vector<unsigned char>& out, TargetOutcome& outcome, std::string& reason) {
    const CJpegCodec codec;
    const bool bySsim = target.goal == QualityGoal::Ssim;
    const metric::LumaPlane encodedLuma = bySsim ? metric::LumaOf(raster) : metric::LumaPlane{};
    // The chosen encoding is the last probe that met the target or, when
    // none did, the last probe (SearchQuality): only those two are kept.
    std::vector<unsigned char> lastMet, last, probe;
    double lastMetSsim = -1.0, lastSsim = -1.0;
    uint64_t lastMetBytes = 0, lastBytes = 0;
    bool failed = false;
    const QualityChoice choice = SearchQuality(
        target,
        [&](int quality) {
            if (!codec.EncodeToMemory(raster, quality, probe, reason, options)) {
                failed = true;
                return false;
            }
            bool met = false;
            double ssim = -1.0;
            uint64_t bytes = 0;
            if (bySsim) {
                const metric::LumaPlane decoded = metric::DecodeLuma(probe, reason);
                if (decoded.samples.empty()) {
                    failed = true;
                    return false;
                }
                ssim = metric::MeanSsim(encodedLuma, decoded);
                met = ssim >= target.minSsim;
            } else {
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
    return true;
}

}  // namespace korvane
