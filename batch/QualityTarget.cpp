/*
 * Reads the size, SSIM and quality range that a user types, and writes a range back as text.
 * ParseSsimValue and ParseQualityRange set their outputs only once the whole text is accepted.
 */
#include "batch/QualityTarget.h"

#include "imaging/MemoryBudget.h"

#include <cerrno>
#include <cstdlib>

namespace korvane {

namespace {

// Digits only, 1 to 3 of them: a quality.
bool ParseQuality(const std::string& text, int& quality) {
    // Three digits cannot overflow atoi; "999" passes here and is refused by the bounds in
    // ParseQualityRange.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    quality = std::atoi(text.c_str());
    return true;
}

}  // namespace

bool ParseSizeValue(const std::string& text, uint64_t& bytes) {
    std::string ignored;
    return ParseMemorySize(text, bytes, ignored);
}

bool ParseSsimValue(const std::string& text, double& value) {
    // Keeps out forms that strtod would take: leading spaces, signs, exponents, hex, "inf" and
    // "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    // strtod does not clear errno on success, so an old error would refuse a good value.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // In "1.2.3" strtod stops at the second dot, and "." converts nothing, so end falls short of
    // the text's end in both.
    if (errno != 0 || end != text.c_str() + text.size() || !(parsed > 0.0 && parsed <= 1.0))
        return false;
    value = parsed;
    return true;
}

bool ParseQualityRange(const std::string& text, int& rangeMin, int& rangeMax) {
    const size_t dash = text.find('-');
    int low = 0;
    int high = 0;
    // The split is at the first dash: "40-95-3" leaves "95-3", which is not all digits, and "-95"
    // has an empty minimum. The bounds are compared only after both numbers parsed.
    if (dash == std::string::npos || !ParseQuality(text.substr(0, dash), low) ||
        !ParseQuality(text.substr(dash + 1), high) || low < kLowestQuality ||
        high > kHighestQuality || low > high)
        return false;
    rangeMin = low;
    rangeMax = high;
    return true;
}

std::string QualityRangeText(int rangeMin, int rangeMax) {
    return std::to_string(rangeMin) + "-" + std::to_string(rangeMax);
}

}  // namespace korvane
