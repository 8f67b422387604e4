#include "imaging/progressive/ScriptSearch.h"

#include "imaging/progressive/OptimalTables.h"
#include "imaging/progressive/PartCounter.h"
#include "imaging/progressive/ScanCoder.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>

namespace korvane::progressive {

namespace {

// Where a component's AC band may split into a low and a high part, and
// the deepest successive approximation a part may start with.
constexpr std::array<int, 10> kSplits = {2, 3, 4, 5, 6, 8, 10, 12, 16, 24};
constexpr int kDeepestAc = kDeepestPointTransform;
constexpr int kDeepestDc = static_cast<int>(kDcLevels) - 1;
// The size of a scan that cannot be coded (a coefficient beyond its
// category's reach at that point transform): sums of a few stay above it.
constexpr uint64_t kNever = uint64_t{1} << 56;

ScanInfo Dc(const std::vector<int>& components, int ah, int al) {
    ScanInfo scanInfo;
    scanInfo.componentCount = static_cast<int>(components.size());
    std::copy(components.begin(), components.end(), scanInfo.components.begin());
    scanInfo.ss = scanInfo.se = 0;
    scanInfo.ah = ah;
    scanInfo.al = al;
    return scanInfo;
}

ScanInfo Ac(int component, int ss, int se, int ah, int al) {
    ScanInfo scanInfo;
    scanInfo.components[0] = component;
    scanInfo.ss = ss;
    scanInfo.se = se;
    scanInfo.ah = ah;
    scanInfo.al = al;
    return scanInfo;
}

// A part of a script: its size, its first scans and its refinement scans
// by the level they refine (index l: from ah = l to al = l - 1).
struct Plan {
    uint64_t bytes = kNever;
    std::vector<ScanInfo> firsts;
    std::array<std::vector<ScanInfo>, kDeepestAc + 1> refinements;

    void Append(const Plan& other) {
        bytes += other.bytes;
        firsts.insert(firsts.end(), other.firsts.begin(), other.firsts.end());
        for (size_t l = 0; l < refinements.size(); ++l)
            refinements[l].insert(refinements[l].end(), other.refinements[l].begin(),
                                  other.refinements[l].end());
    }
};

// The sizes of the candidate scans: first asked for (Need), then counted
// all at once, then looked up (Bytes).
class ScanSizes {
public:
    ScanSizes(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
              const std::array<int, fastdecode::kMaxComponents>& tableOfComponent)
        : m_picture(picture), m_masks(masks), m_tables(tableOfComponent) {}

    void Need(const ScanInfo& scanInfo) {
        if (m_index.emplace(Key(scanInfo), m_scanInfos.size()).second)
            m_scanInfos.push_back(scanInfo);
    }
    // The DC scans from each component's counts in the two orders (CountDcScans),
    // the AC scans of a component and point transform all at once
    // (CountParts), as tasks on the arena.
    bool CountAll(bool parallel) {
        m_bytes.assign(m_scanInfos.size(), kNever);
        m_tallies.assign(m_scanInfos.size(), Tally{});
        struct Task {
            bool ac = false;
            int component = 0;
            bool interleaved = false;  // DC
            int al = 0;                // AC
            bool refinement = false;
        };
        std::vector<Task> tasks;
        const int components = static_cast<int>(m_picture.frame.components.size());
        for (int c = 0; c < components; ++c)
            for (const bool interleaved : {false, true})
                if (NeedsDcOrder(c, interleaved)) tasks.push_back({false, c, interleaved});
        for (int c = 0; c < components; ++c)
            for (int al = 0; al <= kDeepestAc; ++al) {
                tasks.push_back({true, c, false, al, false});
                if (al < kDeepestAc) tasks.push_back({true, c, false, al, true});
            }
        m_dcCounts.assign(static_cast<size_t>(components) * 2, ComponentDcCounts{});
        std::atomic<bool> failed{false};
        const auto run = [&](const Task& task) {
            if (!task.ac) {
                CountComponentDc(m_picture, task.component, task.interleaved,
                                 m_tables[static_cast<size_t>(task.component)],
                                 DcCountsOf(task.component, task.interleaved));
                return;
            }
            const std::vector<int> splits(kSplits.begin(), kSplits.end());
            const std::vector<AcPart> parts = PartsOf(splits);
            std::vector<Tally> tallies;
            std::vector<bool> codable;
            CountParts(m_picture, m_masks, task.component, task.al, task.refinement, splits,
                       m_tables[static_cast<size_t>(task.component)], tallies, codable);
            for (size_t i = 0; i < parts.size(); ++i) {
                const ScanInfo scanInfo = Ac(task.component, parts[i].ss, parts[i].se,
                                             task.refinement ? task.al + 1 : 0, task.al);
                const auto found = m_index.find(Key(scanInfo));
                if (found == m_index.end() || !codable[i]) continue;
                if (!ScanBytes(scanInfo, tallies[i], m_tables, m_bytes[found->second]))
                    failed = true;
                m_tallies[found->second] = tallies[i];
            }
        };
        if (parallel) {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, tasks.size(), 1),
                              [&](const auto& range) {
                                  for (size_t i = range.begin(); i < range.end(); ++i)
                                      if (!failed.load()) run(tasks[i]);
                              });
        } else {
            for (size_t i = 0; i < tasks.size() && !failed; ++i)
                run(tasks[i]);
        }
        return !failed && CountDcScans();
    }
    uint64_t Bytes(const ScanInfo& scanInfo) const { return m_bytes[m_index.at(Key(scanInfo))]; }
    const Tally& TallyOf(const ScanInfo& scanInfo) const {
        return m_tallies[m_index.at(Key(scanInfo))];
    }

private:
    // Whether a DC scan asked for codes component c alone (not interleaved)
    // or among others (interleaved).
    bool NeedsDcOrder(int c, bool interleaved) const {
        return std::any_of(m_scanInfos.begin(), m_scanInfos.end(), [&](const ScanInfo& scanInfo) {
            if (!scanInfo.IsDc() || InterleavedOrder(scanInfo, c) != interleaved) return false;
            return std::find(scanInfo.components.begin(),
                             scanInfo.components.begin() + scanInfo.componentCount,
                             c) != scanInfo.components.begin() + scanInfo.componentCount;
        });
    }
    // Whether a DC scan codes component c in an order of its own among
    // others: not where that order is the one of a scan of it alone.
    bool InterleavedOrder(const ScanInfo& scanInfo, int c) const {
        return scanInfo.componentCount > 1 && !InterleavedAsAlone(m_picture.frame, c);
    }
    ComponentDcCounts& DcCountsOf(int c, bool interleaved) {
        return m_dcCounts[static_cast<size_t>(c) * 2 + (interleaved ? 1 : 0)];
    }
    // Each DC scan's size: a first scan's tally is the sum of its
    // components' counts, a refinement codes one bit a block.
    bool CountDcScans() {
        for (size_t i = 0; i < m_scanInfos.size(); ++i) {
            const ScanInfo& scanInfo = m_scanInfos[i];
            if (!scanInfo.IsDc()) continue;
            Tally tally;
            if (scanInfo.IsRefinement()) {
                tally.extraBits = DcScanBlocks(m_picture.frame, scanInfo);
            } else {
                bool codable = true;
                for (int n = 0; n < scanInfo.componentCount; ++n) {
                    const int c = scanInfo.components[static_cast<size_t>(n)];
                    const ComponentDcCounts& counts = DcCountsOf(c, InterleavedOrder(scanInfo, c));
                    codable = codable && counts.codable[static_cast<size_t>(scanInfo.al)];
                    tally.Add(counts.tallies[static_cast<size_t>(scanInfo.al)]);
                }
                if (!codable) continue;  // stays kNever
            }
            if (!ScanBytes(scanInfo, tally, m_tables, m_bytes[i])) return false;
            m_tallies[i] = tally;
        }
        return true;
    }

    using ScanKey = std::tuple<int, int, int, int, int, int, int, int, int>;
    static ScanKey Key(const ScanInfo& scanInfo) {
        return {scanInfo.componentCount,
                scanInfo.components[0],
                scanInfo.components[1],
                scanInfo.components[2],
                scanInfo.components[3],
                scanInfo.ss,
                scanInfo.se,
                scanInfo.ah,
                scanInfo.al};
    }
    const lossless::CoefficientPicture& m_picture;
    const CoefficientMasks& m_masks;
    std::array<int, fastdecode::kMaxComponents> m_tables;
    std::vector<ScanInfo> m_scanInfos;
    std::vector<uint64_t> m_bytes;
    std::vector<Tally> m_tallies;  // the symbols of each scan counted
    std::map<ScanKey, size_t> m_index;
    std::vector<ComponentDcCounts> m_dcCounts;  // by component, alone then interleaved
};

// The ways the DC coefficients may be grouped into scans, in the order
// they are tried: all in one scan, the first component alone and the rest
// together, each alone. Only groups libjpeg takes (at most 10 blocks an MCU).
std::vector<std::vector<std::vector<int>>> DcGroupings(const fastdecode::Frame& frame) {
    const int count = static_cast<int>(frame.components.size());
    std::vector<int> all(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c)
        all[static_cast<size_t>(c)] = c;
    const auto fits = [&](const std::vector<int>& group) {
        return group.size() == 1 || BlocksInMcu(frame, Dc(group, 0, 0)) <= 10;
    };
    std::vector<std::vector<std::vector<int>>> groupings;
    if (count > 1 && fits(all)) groupings.push_back({all});
    if (count > 2) {
        const std::vector<int> rest(all.begin() + 1, all.end());
        if (fits(rest)) groupings.push_back({{0}, rest});
    }
    std::vector<std::vector<int>> alone;
    for (int c = 0; c < count; ++c)
        alone.push_back({c});
    groupings.push_back(alone);
    return groupings;
}

// Calls use(part) for each band a component's AC coefficients may be cut
// into: the whole band, then each split's low and high parts.
template <typename Use>
void ForEachPart(Use&& use) {
    use(1, 63);
    for (const int split : kSplits) {
        use(1, split);
        use(split + 1, 63);
    }
}

Plan DcPlan(const std::vector<int>& group, const ScanSizes& sizes) {
    Plan best;
    for (int al = kDeepestDc; al >= 0; --al) {
        Plan plan;
        plan.firsts.push_back(Dc(group, 0, al));
        plan.bytes = sizes.Bytes(plan.firsts.back());
        for (int level = al; level >= 1; --level) {
            plan.refinements[static_cast<size_t>(level)].push_back(Dc(group, level, level - 1));
            plan.bytes += sizes.Bytes(plan.refinements[static_cast<size_t>(level)].back());
        }
        if (plan.bytes < best.bytes) best = plan;
    }
    return best;
}

// One part of a component's AC band started at al and refined bit by bit.
Plan AcPartPlan(int component, int ss, int se, int al, const ScanSizes& sizes) {
    Plan plan;
    plan.firsts.push_back(Ac(component, ss, se, 0, al));
    plan.bytes = sizes.Bytes(plan.firsts.back());
    for (int level = al; level >= 1; --level) {
        plan.refinements[static_cast<size_t>(level)].push_back(
            Ac(component, ss, se, level, level - 1));
        plan.bytes += sizes.Bytes(plan.refinements[static_cast<size_t>(level)].back());
    }
    return plan;
}

// A component's AC band split at `split` (0: not split), its two parts
// started at lowAl and highAl; where both parts refine the same bit, one
// scan of the whole band may refine them both instead.
Plan AcSplitPlan(int component, int split, int lowAl, int highAl, const ScanSizes& sizes) {
    if (split == 0) return AcPartPlan(component, 1, 63, lowAl, sizes);
    Plan low = AcPartPlan(component, 1, split, lowAl, sizes);
    const Plan high = AcPartPlan(component, split + 1, 63, highAl, sizes);
    low.Append(high);
    for (int level = std::min(lowAl, highAl); level >= 1; --level) {
        const ScanInfo joined = Ac(component, 1, 63, level, level - 1);
        const uint64_t apart = sizes.Bytes(Ac(component, 1, split, level, level - 1)) +
                               sizes.Bytes(Ac(component, split + 1, 63, level, level - 1));
        if (sizes.Bytes(joined) < apart) {
            low.bytes = low.bytes - apart + sizes.Bytes(joined);
            low.refinements[static_cast<size_t>(level)] = {joined};
        }
    }
    // The joined refinements replaced both parts'; keep the low part first.
    return low;
}

Plan AcPlan(int component, const ScanSizes& sizes) {
    Plan best;
    for (int al = kDeepestAc; al >= 0; --al) {
        const Plan plan = AcSplitPlan(component, 0, al, al, sizes);
        if (plan.bytes < best.bytes) best = plan;
    }
    for (const int split : kSplits)
        for (int lowAl = kDeepestAc; lowAl >= 0; --lowAl)
            for (int highAl = kDeepestAc; highAl >= 0; --highAl) {
                const Plan plan = AcSplitPlan(component, split, lowAl, highAl, sizes);
                if (plan.bytes < best.bytes) best = plan;
            }
    return best;
}

}  // namespace

ScanScript DefaultScript(const lossless::CoefficientPicture& picture) {
    const int count = static_cast<int>(picture.frame.components.size());
    std::vector<int> all;
    for (int c = 0; c < count; ++c)
        all.push_back(c);
    ScanScript script;
    const auto dcScans = [&](int ah, int al) {
        if (count <= kMaxScanComponents) {
            script.push_back(Dc(all, ah, al));
        } else {
            for (int c = 0; c < count; ++c)
                script.push_back(Dc({c}, ah, al));
        }
    };
    if (count == 3 && picture.colorSpace == lossless::CodedColorSpace::YCbCr) {
        dcScans(0, 1);
        script.push_back(Ac(0, 1, 5, 0, 2));
        script.push_back(Ac(2, 1, 63, 0, 1));
        script.push_back(Ac(1, 1, 63, 0, 1));
        script.push_back(Ac(0, 6, 63, 0, 2));
        script.push_back(Ac(0, 1, 63, 2, 1));
        dcScans(1, 0);
        script.push_back(Ac(2, 1, 63, 1, 0));
        script.push_back(Ac(1, 1, 63, 1, 0));
        script.push_back(Ac(0, 1, 63, 1, 0));
        return script;
    }
    dcScans(0, 1);
    for (int c = 0; c < count; ++c)
        script.push_back(Ac(c, 1, 5, 0, 2));
    for (int c = 0; c < count; ++c)
        script.push_back(Ac(c, 6, 63, 0, 2));
    for (int c = 0; c < count; ++c)
        script.push_back(Ac(c, 1, 63, 2, 1));
    dcScans(1, 0);
    for (int c = 0; c < count; ++c)
        script.push_back(Ac(c, 1, 63, 1, 0));
    return script;
}

bool ChooseScript(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                  const std::array<int, fastdecode::kMaxComponents>& tableOfComponent,
                  bool parallel, ScanScript& script, std::vector<Tally>& tallies) {
    const fastdecode::Frame& frame = picture.frame;
    const int count = static_cast<int>(frame.components.size());
    const auto groupings = DcGroupings(frame);

    ScanSizes sizes(picture, masks, tableOfComponent);
    for (const auto& grouping : groupings)
        for (const std::vector<int>& group : grouping)
            for (int al = kDeepestDc; al >= 0; --al) {
                sizes.Need(Dc(group, 0, al));
                for (int level = al; level >= 1; --level)
                    sizes.Need(Dc(group, level, level - 1));
            }
    for (int c = 0; c < count; ++c)
        ForEachPart([&](int ss, int se) {
            for (int al = kDeepestAc; al >= 0; --al) {
                sizes.Need(Ac(c, ss, se, 0, al));
                for (int level = al; level >= 1; --level)
                    sizes.Need(Ac(c, ss, se, level, level - 1));
            }
        });
    if (!sizes.CountAll(parallel)) return false;

    Plan best;
    for (const auto& grouping : groupings) {
        Plan plan;
        plan.bytes = 0;
        for (const std::vector<int>& group : grouping)
            plan.Append(DcPlan(group, sizes));
        if (plan.bytes < best.bytes) best = plan;
    }
    for (int c = 0; c < count; ++c)
        best.Append(AcPlan(c, sizes));

    if (best.bytes >= kNever) return false;
    script = best.firsts;
    for (int level = kDeepestAc; level >= 1; --level) {
        const auto& scans = best.refinements[static_cast<size_t>(level)];
        // The DC refinements of a level before the AC ones, as libjpeg's
        // own script orders them.
        for (const ScanInfo& scanInfo : scans)
            if (scanInfo.IsDc()) script.push_back(scanInfo);
        for (const ScanInfo& scanInfo : scans)
            if (!scanInfo.IsDc()) script.push_back(scanInfo);
    }
    tallies.clear();
    for (const ScanInfo& scanInfo : script)
        tallies.push_back(sizes.TallyOf(scanInfo));
    return true;
}

}  // namespace korvane::progressive
