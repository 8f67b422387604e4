#pragma once

#include <atomic>
#include <cstdint>

namespace korvane {

// The limits one decode runs under.
struct DecodeOptions {
    // Bytes the road of one file may use; 0 takes DefaultMemoryBudget(). The
    // library's own allocations are capped at it, and a standalone decode
    // refuses a picture whose estimate is beyond it.
    uint64_t memoryBudget = 0;
    // A progressive file with more scans than this is refused: each scan
    // costs a pass over the whole coefficient array.
    int maxScans = 500;
    // Decode truncated or corrupt files as the library repairs them, instead
    // of failing them.
    bool acceptDamaged = false;
    // The job's state word; the decode ends with "stopped" once it has held
    // kStopRequested for stopGraceMs, so that an ordinary photograph in
    // flight still finishes while a huge or hostile one is ended. Null:
    // never stopped.
    const std::atomic<int>* jobState = nullptr;
    int stopGraceMs = 500;
    // The longer side the picture will be resized to, 0 when it is not: a
    // standalone decode counts the result raster and its encoder at that size.
    uint32_t sizeLimit = 0;
    // Plain 8-bit Huffman files go through the parallel decoder of
    // imaging/fastdecode (the same pixels); false: libjpeg alone, the
    // reference the tests and benchmarks compare with.
    bool fastPath = true;
    // Decode at 1/scaleDenom of the picture's size (1, 2, 4 or 8: libjpeg's
    // scaled IDCT), for display; the fast path takes only the full size.
    int scaleDenom = 1;
    // Decode only this rectangle of the picture, at full size (width 0: the
    // whole picture), with libjpeg's jpeg_crop_scanline and
    // jpeg_skip_scanlines, for a tile of the preview at 100 %; the fast path
    // and scaleDenom are not taken then. It must lie inside the picture.
    struct Region {
        int x = 0, y = 0, width = 0, height = 0;
    } region;

    static constexpr int kStopRequested = 2;

    // What decoding did before these limits: damaged files repaired, no stop.
    static DecodeOptions Lenient() {
        DecodeOptions options;
        options.acceptDamaged = true;
        return options;
    }
};

}  // namespace korvane
