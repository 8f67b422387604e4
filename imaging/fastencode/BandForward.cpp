#include "imaging/fastencode/BandForward.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/LibJpegHooks.h"

#include "imaging/fastencode/BlockCoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvane::fastencode {

namespace {

// The band's file is never wanted: the first pass writes only its start.
struct DiscardDestination {
    // Has to stay the first member: Reset casts the library's pointer to it back to the whole
    // struct.
    jpeg_destination_mgr pub;
    JOCTET buffer[512];

    static void Reset(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<DiscardDestination*>(cinfo->dest);
        self->pub.next_output_byte = self->buffer;
        self->pub.free_in_buffer = sizeof self->buffer;
    }
    // Drops the full buffer by starting it afresh; TRUE tells the library to carry on, where FALSE
    // would suspend it.
    static boolean Empty(j_compress_ptr cinfo) {
        Reset(cinfo);
        return TRUE;
    }
    static void Term(j_compress_ptr) {}
};

struct Capture {
    BandBlocks* blocks;
    bool counting;                       // masks and symbol counts too
    std::optional<BandCounter> counter;  // once the MCU pattern is known
    bool overflow = false;
};

// Stands in for the entropy encoder of the optimising first pass: the
// blocks come in the order of the scan, each in natural order; counting,
// they are kept in zigzag order.
boolean CaptureMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
    auto& capture = *static_cast<Capture*>(cinfo->client_data);
    BandBlocks& blocks = *capture.blocks;
    if (blocks.Count() + static_cast<size_t>(cinfo->blocks_in_MCU) > blocks.Capacity()) {
        capture.overflow = true;
        return TRUE;
    }
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
        const JCOEF* natural = mcu[b][0];
        const size_t index = blocks.Count();
        int16_t* block = blocks.Append();
        if (!capture.counting) {
            std::memcpy(block, natural, 64 * sizeof(JCOEF));
            continue;
        }
        // In the entropy coder's order, and counted while the block is at
        // hand: no second pass over the band.
        const uint64_t mask = CopyToZigzag(natural, block);
        blocks.SetMask(index, mask);
        capture.counter->Add(block, mask, cinfo->MCU_membership[b]);
    }
    return TRUE;
}

McuPattern PatternOf(const jpeg_compress_struct& cinfo) {
    McuPattern pattern;
    pattern.componentsInScan = cinfo.comps_in_scan;
    pattern.blocksInMcu = cinfo.blocks_in_MCU;
    for (int b = 0; b < cinfo.blocks_in_MCU; ++b)
        pattern.component[b] = cinfo.MCU_membership[b];
    for (int n = 0; n < cinfo.comps_in_scan; ++n) {
        pattern.dcTable[n] = cinfo.cur_comp_info[n]->dc_tbl_no;
        pattern.acTable[n] = cinfo.cur_comp_info[n]->ac_tbl_no;
    }
    return pattern;
}

// A greyscale band's rows as the compressor's own input stages hand them
// to its forward DCT (raw_data_in, which skips those stages and their copy
// of every sample): each row widened to whole blocks by repeating its last
// sample, the last row of blocks filled by repeating the last row. May
// leave through the error manager's jump.
void WriteGreyRowsRaw(jpeg_compress_struct& cinfo, const unsigned char* first, int width,
                      int rows) {
    const JDIMENSION paddedWidth = cinfo.comp_info[0].width_in_blocks * DCTSIZE;
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                   JPOOL_IMAGE, paddedWidth, DCTSIZE);
    const size_t rowBytes = static_cast<size_t>(width);
    for (int top = 0; top < rows; top += DCTSIZE) {
        for (int i = 0; i < DCTSIZE; ++i) {
            const unsigned char* row =
                first + static_cast<size_t>(std::min(top + i, rows - 1)) * rowBytes;
            std::memcpy(buffer[i], row, rowBytes);
            std::memset(buffer[i] + rowBytes, row[rowBytes - 1], paddedWidth - rowBytes);
        }
        jpeg_write_raw_data(&cinfo, &buffer, DCTSIZE);
    }
}

// Everything between jpeg_create_compress and jpeg_destroy_compress; may
// leave through the error manager's jump.
bool CompressBand(jpeg_compress_struct& cinfo, const Raster& raster, int quality,
                  ChromaSubsampling subsampling, int firstRow, int rowCount, Capture& capture,
                  McuPattern& pattern, SymbolCounts* counts, BandEnds* ends) {
    libjpeg::SetEncodingParameters(cinfo, raster.width, rowCount, raster.components,
                                   raster.colorSpace, quality, subsampling);
    const bool grey = raster.components == 1 && cinfo.num_components == 1 &&
                      cinfo.comp_info[0].h_samp_factor == 1 &&
                      cinfo.comp_info[0].v_samp_factor == 1;
    cinfo.raw_data_in = grey ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    if (cinfo.comps_in_scan > kMaxScanComponents || cinfo.blocks_in_MCU > kMaxBlocksInMcu)
        return false;
    pattern = PatternOf(cinfo);
    if (capture.counting) capture.counter.emplace(pattern, *counts, *ends);
    const size_t blockCount = static_cast<size_t>(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan *
                              static_cast<size_t>(cinfo.blocks_in_MCU);
    if (!capture.blocks->Reserve(blockCount)) return false;
    if (!libjpeg::ReplaceMcuEncoder(cinfo, CaptureMcu)) return false;

    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    if (grey)
        WriteGreyRowsRaw(cinfo, raster.pixels.data() + firstRow * rowBytes, raster.width, rowCount);
    else
        libjpeg::WriteAllRows(cinfo, raster.pixels.data() + firstRow * rowBytes, rowBytes);
    return !capture.overflow && capture.blocks->Count() == blockCount &&
           (!capture.counting || capture.counter->Finish());
}

// ForwardBand, with the counting when counts and ends are given.
bool Forward(const Raster& raster, int quality, ChromaSubsampling subsampling, int firstRow,
             int rowCount, BandBlocks& blocks, McuPattern& pattern, SymbolCounts* counts,
             BandEnds* ends) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    DiscardDestination destination{};
    Capture capture{&blocks, counts != nullptr, std::nullopt};

    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    destination.pub.init_destination = DiscardDestination::Reset;
    destination.pub.empty_output_buffer = DiscardDestination::Empty;
    destination.pub.term_destination = DiscardDestination::Term;
    cinfo.dest = &destination.pub;
    cinfo.client_data = &capture;
    const bool captured = CompressBand(cinfo, raster, quality, subsampling, firstRow, rowCount,
                                       capture, pattern, counts, ends);
    jpeg_destroy_compress(&cinfo);
    return captured;
}

}  // namespace

bool ForwardBand(const Raster& raster, int quality, ChromaSubsampling subsampling, int firstRow,
                 int rowCount, BandBlocks& blocks, McuPattern& pattern, SymbolCounts& counts,
                 BandEnds& ends) {
    return Forward(raster, quality, subsampling, firstRow, rowCount, blocks, pattern, &counts,
                   &ends);
}

bool ForwardBlocks(const Raster& raster, int quality, ChromaSubsampling subsampling, int firstRow,
                   int rowCount, BandBlocks& blocks) {
    McuPattern pattern;
    return Forward(raster, quality, subsampling, firstRow, rowCount, blocks, pattern, nullptr,
                   nullptr);
}

}  // namespace korvane::fastencode
