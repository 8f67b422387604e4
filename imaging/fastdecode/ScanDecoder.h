#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <atomic>
#include <cstddef>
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

// A scan that follows the scans it refines block row by block row instead
// of after them: before each row it waits until every predecessor has
// published that row, and it publishes its own progress, in MCU rows of the
// frame. Only for scans without restart intervals (decoded on one thread),
// whose predecessors are running, so that every wait ends.
struct ScanWave {
    std::atomic<int>* progress = nullptr;
    std::vector<const std::atomic<int>*> predecessors;
    const std::atomic<bool>* abandoned = nullptr;  // a predecessor failed
};
bool DecodeScanInWave(const Frame& frame, const Scan& scan, const unsigned char* file,
                      CoefficientImage& image, const ScanWave& wave);

}  // namespace korvane::fastdecode
