#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// The qualities a result may have, and the range a search takes by default.
constexpr int kLowestQuality = 1;
constexpr int kHighestQuality = 100;
constexpr int kDefaultRangeMin = 40;
constexpr int kDefaultRangeMax = 95;

// How the quality of each result is chosen.
enum class QualityGoal {
    Fixed,    // the settings' quality
    MaxSize,  // the highest quality of the range whose whole result fits maxBytes
    Ssim,     // the lowest quality of the range whose luma keeps minSsim of SSIM
};

// The goal and the range of integer qualities a search may take
// (QualitySearch.h). The defaults choose nothing: every result is encoded at
// the fixed quality, as without them.
struct QualityTarget {
    QualityGoal goal = QualityGoal::Fixed;
    uint64_t maxBytes = 0;  // MaxSize: the whole result file, metadata and pictures included
    double minSsim = 0.0;   // Ssim: against the raster that was encoded
    int rangeMin = kDefaultRangeMin;
    int rangeMax = kDefaultRangeMax;

    bool Searches() const { return goal != QualityGoal::Fixed; }
};

// The values as a user writes them, for the command line and the dialog
// alike; false for anything else.
// A size: digits with an optional K, M or G (powers of 1024), as the memory
// limit takes it; more than 0.
bool ParseSizeValue(const std::string& text, uint64_t& bytes);
// An SSIM: a decimal number, 0 < value <= 1.
bool ParseSsimValue(const std::string& text, double& value);
// "MIN-MAX" with 1 <= MIN <= MAX <= 100.
bool ParseQualityRange(const std::string& text, int& rangeMin, int& rangeMax);
// A range as ParseQualityRange reads it: "40-95".
std::string QualityRangeText(int rangeMin, int rangeMax);

}  // namespace korvane
