/*
 * Bisects a range of qualities by calling meets on the middle of what remains, until nothing is
 * left or the stop flag is set.
 */
#include "batch/QualitySearch.h"

namespace korvane {

QualityChoice SearchQuality(const QualityTarget& target, const std::function<bool(int)>& meets,
                            const bool* stop) {
    const bool highPasses = target.goal == QualityGoal::Ssim;
    QualityChoice choice;
    // This fallback stands when no probe meets the target, and for an empty range, where none is
    // made.
    choice.quality = highPasses ? target.rangeMax : target.rangeMin;
    int low = target.rangeMin;
    int high = target.rangeMax;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        ++choice.probes;
        const bool met = meets(middle);
        // Read only after the probe, whose outcome is then dropped although it is counted.
        if (stop && *stop) return choice;
        if (met) {
            choice.quality = middle;
            choice.met = true;
        }
        // Ssim over 40-95, met from 60 up: 67 meets, 53 fails, 60 meets, then 56, 58 and 59 fail,
        // leaving 60 after six probes. For MaxSize a met probe moves low up instead.
        if (met == highPasses)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return choice;
}

}  // namespace korvane
