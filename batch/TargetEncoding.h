#pragma once

#include "batch/QualitySearch.h"
#include "batch/QualityTarget.h"
#include "imaging/JpegCodec.h"
#include "imaging/Raster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

// What the search found for one picture, for the report and the summary.
struct TargetOutcome {
    QualityChoice choice;
    double ssim = -1.0;        // the chosen encoding's SSIM (Ssim goal); -1 otherwise
    uint64_t resultBytes = 0;  // the chosen whole result's size (MaxSize goal)
};

// The raster encoded at the quality the target's search chooses
// (SearchQuality). For MaxSize each probe encodes the raster once more at
// its quality and resultSize(encoding, quality) gives the size of the whole
// result file that an encoding at that quality would make; for Ssim each
// probe is the luma that an encoding at its quality decodes to (ProbeLuma),
// compared with the raster's (LumaOf, made once), and the raster is encoded
// once, at the quality chosen. The chosen encoding goes into out. False
// with the reason when an encode or decode fails.
bool EncodeToTarget(
    const Raster& raster, const QualityTarget& target, const EncodeOptions& options,
    const std::function<uint64_t(const std::vector<unsigned char>&, int)>& resultSize,
    std::vector<unsigned char>& out, TargetOutcome& outcome, std::string& reason);

// What a search holds beside a fixed quality's encode, for the memory
// budget: the kept encodings, the probe and a composed probe (counted at a
// byte a sample each, which photographs stay below up to quality 95), and
// for SSIM the luma three times (encoded, as a raster, decoded). An SSIM
// search keeps no probe's encoding (ProbeLuma makes none), so for it the
// first part is room to spare. 0 without a search; saturates instead of
// wrapping.
uint64_t TargetSearchBytes(const QualityTarget& target, uint64_t width, uint64_t height,
                           int components);

}  // namespace korvane
