// The search's documented rule, on every range of 1 to 100 qualities, for
// monotone targets (where it must find the exact threshold) and for
// outcomes that jump about (where the rule must still hold of the probes).
#include "batch/QualitySearch.h"
#include "tests/support/SearchBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace korvane;

namespace {

struct Probed {
    QualityChoice choice;
    std::vector<int> probes;  // in the order made
    std::set<int> met, failed;
};

Probed Search(QualityGoal goal, int low, int high, const std::function<bool(int)>& meets) {
    QualityTarget target;
    target.goal = goal;
    target.rangeMin = low;
    target.rangeMax = high;
    Probed probed;
    probed.choice = SearchQuality(target, [&](int quality) {
        probed.probes.push_back(quality);
        const bool met = meets(quality);
        (met ? probed.met : probed.failed).insert(quality);
        return met;
    });
    return probed;
}

// What holds of every search, whatever the outcomes.
void ExpectRuleHolds(QualityGoal goal, int low, int high, const Probed& p) {
    const int size = high - low + 1;
    EXPECT_EQ(p.choice.probes, static_cast<int>(p.probes.size()));
    EXPECT_LE(p.choice.probes, MostProbes(size));
    EXPECT_EQ(p.met.size() + p.failed.size(), p.probes.size()) << "a quality probed twice";
    for (const int q : p.probes) {
        EXPECT_GE(q, low);
        EXPECT_LE(q, high);
    }
    // The answer is the last probe that met or, when none did, the last probe.
    std::vector<int> metInOrder;
    for (const int q : p.probes)
        if (p.met.count(q)) metInOrder.push_back(q);
    EXPECT_EQ(p.choice.quality, metInOrder.empty() ? p.probes.back() : metInOrder.back());
    if (goal == QualityGoal::Ssim) {
        if (p.met.empty()) {
            EXPECT_FALSE(p.choice.met);
            EXPECT_EQ(p.choice.quality, high);
            return;
        }
        EXPECT_TRUE(p.choice.met);
        // The smallest probed quality that met, with no failed probe above it.
        EXPECT_EQ(p.choice.quality, *p.met.begin());
        if (!p.failed.empty()) {
            EXPECT_LT(*p.failed.rbegin(), p.choice.quality);
        }
    } else {
        if (p.met.empty()) {
            EXPECT_FALSE(p.choice.met);
            EXPECT_EQ(p.choice.quality, low);
            return;
        }
        EXPECT_TRUE(p.choice.met);
        EXPECT_EQ(p.choice.quality, *p.met.rbegin());
        if (!p.failed.empty()) {
            EXPECT_GT(*p.failed.begin(), p.choice.quality);
        }
    }
}

TEST(QualitySearch, MostProbesIsCeilLog2PlusOne) {
    const int sizes[][2] = {{1, 1},  {2, 2},  {3, 3},  {4, 3},  {5, 4},
                            {56, 7}, {64, 7}, {65, 8}, {100, 8}};
    for (const auto& [size, most] : sizes)
        EXPECT_EQ(MostProbes(size), most) << size;
}

TEST(QualitySearch, MonotoneTargetsFindTheExactThreshold) {
    for (int low = 1; low <= 100; low += 7)
        for (int high = low; high <= 100; ++high)
            for (int threshold = low - 1; threshold <= high + 1; ++threshold) {
                SCOPED_TRACE(std::to_string(low) + "-" + std::to_string(high) + " at " +
                             std::to_string(threshold));
                // SSIM grows with the quality: met from the threshold up.
                const Probed ssim =
                    Search(QualityGoal::Ssim, low, high, [&](int q) { return q >= threshold; });
                ExpectRuleHolds(QualityGoal::Ssim, low, high, ssim);
                const int lowestMeeting = std::max(threshold, low);
                if (lowestMeeting <= high) {
                    EXPECT_TRUE(ssim.choice.met);
                    EXPECT_EQ(ssim.choice.quality, lowestMeeting);
                }
                // The size grows with the quality: fits up to the threshold.
                const Probed size =
                    Search(QualityGoal::MaxSize, low, high, [&](int q) { return q <= threshold; });
                ExpectRuleHolds(QualityGoal::MaxSize, low, high, size);
                const int highestFitting = std::min(threshold, high);
                if (highestFitting >= low) {
                    EXPECT_TRUE(size.choice.met);
                    EXPECT_EQ(size.choice.quality, highestFitting);
                }
            }
}

TEST(QualitySearch, TheRuleHoldsWhenOutcomesJumpAbout) {
    unsigned state = 1;
    for (int round = 0; round < 3000; ++round) {
        state = state * 1103515245u + 12345u;
        const int low = 1 + static_cast<int>((state >> 8) % 100);
        const int high = low + static_cast<int>((state >> 20) % (101 - low));
        std::vector<bool> outcome(101);
        for (int q = 1; q <= 100; ++q) {
            state = state * 1103515245u + 12345u;
            outcome[static_cast<size_t>(q)] = ((state >> 16) & 3) != 0;
        }
        for (const QualityGoal goal : {QualityGoal::Ssim, QualityGoal::MaxSize}) {
            SCOPED_TRACE("round " + std::to_string(round));
            const Probed p =
                Search(goal, low, high, [&](int q) { return outcome[static_cast<size_t>(q)]; });
            ExpectRuleHolds(goal, low, high, p);
        }
    }
}

// The documented order on the default range: 67 first, then halves.
TEST(QualitySearch, TheProbeOrderOnTheDefaultRange) {
    const Probed ssim = Search(QualityGoal::Ssim, 40, 95, [](int q) { return q >= 80; });
    EXPECT_EQ(ssim.probes, std::vector<int>({67, 81, 74, 77, 79, 80}));
    EXPECT_EQ(ssim.choice.quality, 80);
    const Probed size = Search(QualityGoal::MaxSize, 40, 95, [](int q) { return q <= 80; });
    EXPECT_EQ(size.probes, std::vector<int>({67, 81, 74, 77, 79, 80}));
    EXPECT_EQ(size.choice.quality, 80);
}

}  // namespace
