#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <tbb/task_group.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace korvane::fastdecode {

// Turns a file's coefficients into its pixels with libjpeg itself, in
// horizontal bands on several threads (oneTBB, the current arena), giving
// exactly what jpeg_start_decompress and jpeg_read_scanlines give at the
// library's defaults (ISLOW IDCT, fancy upsampling, YCbCr to RGB).
//
// Each band is a small baseline file made in memory (the frame's quant
// tables and sampling, the band's height) whose Huffman decoder is replaced
// by one that hands the library our coefficient blocks. Pixels depend only on
// the coefficients and tables, block by block, except for the upsampling,
// which looks one chroma row beyond each output row: a band therefore starts
// one MCU row early and ends one MCU row late, and keeps only its own rows.
//
// pixels holds height rows of width * components bytes. False when the
// library refuses a band (the caller then decodes the file with libjpeg) or
// when stop says so between bands.
bool RenderBands(const Layout& layout, const CoefficientImage& image, unsigned char* pixels,
                 bool parallel, const std::function<bool()>& stop);

// The same for a greyscale frame whose blocks come one after another in
// raster order, each in natural order (libjpeg's JBLOCK, as its compressor
// hands them over: fastencode::BandBlocks), on the calling thread.
bool RenderGreyBlocks(const Layout& layout, const int16_t* blocks, unsigned char* pixels);

// The same from coefficients that each band decodes for itself: rows fills
// a band image whose planes (allocated by the caller, zeroed) hold the MCU
// rows [first, end) only. Only bands in flight hold coefficients.
using BandRows = std::function<bool(int first, int end, CoefficientImage& band)>;
bool RenderBandsFrom(const Layout& layout, const BandRows& rows, unsigned char* pixels,
                     bool parallel, const std::function<bool()>& stop);

// The bands of RenderBands, each started on the arena as soon as its rows
// are told to be complete (RowsReady, from any thread, counts that never go
// down), so that the pixels follow the last scans down the picture instead
// of waiting for their end. Finish renders what is left once every row is
// complete and waits for all bands; false as RenderBands would be. image
// must hold its planes before the first band starts, and pixels stay until
// Finish or the destructor (which waits too) returns.
class BandPipeline {
public:
    BandPipeline(const Layout& layout, const CoefficientImage& image, unsigned char* pixels,
                 const std::function<bool()>& stop);
    ~BandPipeline();
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    void RowsReady(int rows);
    bool Finish();

private:
    struct Plan;
    void Render(size_t band);

    const Layout& m_layout;
    const CoefficientImage& m_image;
    unsigned char* m_pixels;
    const std::function<bool()>& m_stop;
    std::unique_ptr<Plan> m_plan;
    std::mutex m_startLock;
    size_t m_started = 0;
    std::atomic<bool> m_ok{true};
    tbb::task_group m_tasks;
};

}  // namespace korvane::fastdecode
