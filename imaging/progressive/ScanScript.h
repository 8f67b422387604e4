#pragma once

#include <array>
#include <vector>

namespace korvane::progressive {

inline constexpr int kMaxScanComponents = 4;

// One scan of a progressive file, as libjpeg's jpeg_scan_info states it:
// the frame components it codes (several only for DC scans), the band of
// zigzag positions ss..se, and the successive approximation bits ah, al.
struct ScanInfo {
    int componentCount = 1;
    std::array<int, kMaxScanComponents> components{};
    int ss = 0, se = 0, ah = 0, al = 0;

    bool IsDc() const { return ss == 0; }
    bool IsRefinement() const { return ah != 0; }
    bool operator==(const ScanInfo&) const = default;
};

using ScanScript = std::vector<ScanInfo>;

}  // namespace korvane::progressive
