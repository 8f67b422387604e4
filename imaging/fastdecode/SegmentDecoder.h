#pragma once

#include "imaging/fastdecode/FrameLayout.h"
#include "imaging/fastdecode/HuffmanTable.h"
#include "imaging/fastdecode/ScanDecoder.h"

#include <climits>
#include <cstddef>
#include <memory>

namespace korvane::fastdecode {

// Reading past a segment's end must stay inside the buffer: a block reads
// at most 64 codes of 16 bits with 15 extra bits each (and in a refinement
// scan 63 correction bits) before its overrun is noticed, after the block.
inline constexpr size_t kSegmentPadding = 512;

// What the restart intervals of one scan share, read-only while they are
// decoded (on several threads at once).
struct ScanContext {
    ScanContext(const Frame& frame, const Scan& scan, CoefficientImage& image);
    // False where libjpeg refuses one of the scan's tables.
    bool BuildTables();

    const Frame& frame;
    const Scan& scan;
    CoefficientImage& image;
    HuffmanTable dc[kMaxComponents], ac[kMaxComponents];
    CombinedAcTable combined[kMaxComponents];
    int mcusPerRow = 0;
    long totalMcus = 0;
    const ScanWave* wave = nullptr;
    // The planes hold MCU rows [rowBase, rowEnd) only; the rest is dropped.
    int rowBase = 0;
    int rowEnd = INT_MAX;
};

// The MCUs of one restart interval (the whole scan without them), from its
// bytes without stuffing, followed by kSegmentPadding zero bytes. False for
// anything libjpeg would warn about. Compiled for each instruction set.
bool DecodeSegment(const ScanContext& context, const ScanSegments& segments, size_t index);

// The same a few MCU rows at a time, so that the scans of a file can take
// turns row by row on one thread while those rows are in the cache.
class SegmentCursor {
public:
    virtual ~SegmentCursor() = default;
    // Decodes the MCUs of the scan's rows before endRow (its own MCU rows:
    // for a scan of one component, that component's block rows).
    virtual bool DecodeRows(int endRow) = 0;
    // After the segment's last MCU; false where it is not there yet or data
    // is left over.
    virtual bool Finish() = 0;
};
std::unique_ptr<SegmentCursor> OpenSegment(const ScanContext& context, const ScanSegments& segments,
                                           size_t index);

}  // namespace korvane::fastdecode
