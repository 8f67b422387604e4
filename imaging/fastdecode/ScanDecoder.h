#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace korvane::fastdecode {

// Decodes the entropy-coded data of one scan into the coefficient planes,
// giving the coefficients libjpeg's Huffman decoders give. The restart
// intervals of a scan are decoded on several threads (oneTBB, the current
// arena) when `parallel` is set. False, leaving the planes partly written,
// for anything libjpeg would warn about: a code no table holds, data that
// ends early or goes on past the scan, restart markers out of sequence,
// coefficients beyond the band or beyond 16 bits.
bool DecodeScan(const Frame& frame, const Scan& scan, const unsigned char* file,
                CoefficientImage& image, bool parallel);

// The scan's entropy-coded data without byte stuffing, cut at its restart
// markers; false as DecodeScan would be for the markers or their count.
struct ScanSegments {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;  // one per segment, then the end of the last
};
bool PrepareSegments(const Frame& frame, const Scan& scan, const unsigned char* file,
                     ScanSegments& segments);

// The restart intervals of a sequential scan that hold the MCU rows
// [firstRow, endRow), decoded into `band`, whose planes hold those rows only
// (firstRow first); the MCUs of those intervals outside the rows are decoded
// and dropped. For an interleaved scan, or the one scan of a single
// component with 1x1 sampling.
bool DecodeScanRows(const Frame& frame, const Scan& scan, const ScanSegments& segments,
                    int firstRow, int endRow, CoefficientImage& band);

// A scan that follows the scans it refines block row by block row instead
// of after them: before each row it waits until every predecessor has
// published that row, and it publishes its own progress, in MCU rows of the
// frame. Only for scans without restart intervals (decoded on one thread),
// whose predecessors are running, so that every wait ends.
struct ScanWave {
    std::atomic<int>* progress = nullptr;
    std::vector<const std::atomic<int>*> predecessors;
    const std::atomic<bool>* abandoned = nullptr;  // a predecessor failed
    // Called after each publication, on the scan's thread; may be empty.
    std::function<void()> published;
};
bool DecodeScanInWave(const Frame& frame, const Scan& scan, const unsigned char* file,
                      CoefficientImage& image, const ScanWave& wave);

// A scan without restart intervals decoded a few MCU rows of the frame at a
// time on the calling thread, so that the scans of a file take turns while
// those rows are in the cache. Each call gives what DecodeScan would; once
// one is false, the scan is not decoded.
class ScanByRows {
public:
    ScanByRows(const Frame& frame, const Scan& scan, CoefficientImage& image);
    ~ScanByRows();
    ScanByRows(const ScanByRows&) = delete;
    ScanByRows& operator=(const ScanByRows&) = delete;

    bool Open(const unsigned char* file);
    // The scan's MCUs in the frame's MCU rows before endFrameRow.
    bool DecodeFrameRows(int endFrameRow);
    // After the last row: false for data left over.
    bool Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace korvane::fastdecode
