#include "imaging/fastencode/BandForward.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/LibJpegHooks.h"
#include "imaging/ZigzagOrder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>

namespace korvane::fastencode {

namespace {

// The band's file is never wanted: the first pass writes only its start.
struct DiscardDestination {
    jpeg_destination_mgr pub;
    JOCTET buffer[512];

    static void Reset(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<DiscardDestination*>(cinfo->dest);
        self->pub.next_output_byte = self->buffer;
        self->pub.free_in_buffer = sizeof self->buffer;
    }
    static boolean Empty(j_compress_ptr cinfo) {
        Reset(cinfo);
        return TRUE;
    }
    static void Term(j_compress_ptr) {}
};

// Bit i set where coefficient i (natural order) is not zero.
uint64_t NonzeroMask(const JCOEF* block) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        const __m128i zeros =
            _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        const auto zeroBits = static_cast<uint32_t>(_mm_movemask_epi8(zeros));
        mask |= static_cast<uint64_t>(~zeroBits & 0xFFFFu) << i;
    }
#else
    for (int i = 0; i < 64; ++i)
        mask |= static_cast<uint64_t>(block[i] != 0) << i;
#endif
    return mask;
}

struct Capture {
    BandBlocks* blocks;
    bool overflow = false;
};

// Stands in for the entropy encoder of the optimising first pass: the
// blocks come in the order of the scan, each in natural order.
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
        std::memcpy(blocks.Append(), natural, 64 * sizeof(JCOEF));
        // Most coefficients are zero: only the others are placed in zigzag order.
        uint64_t nonzero = NonzeroMask(natural) & ~uint64_t{1};
        uint64_t zigzag = 0;
        while (nonzero != 0) {
            zigzag |= uint64_t{1} << kNaturalToZigzag[std::countr_zero(nonzero)];
            nonzero &= nonzero - 1;
        }
        blocks.SetMask(index, zigzag);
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

// Everything between jpeg_create_compress and jpeg_destroy_compress; may
// leave through the error manager's jump.
bool CompressBand(jpeg_compress_struct& cinfo, const Raster& raster, int quality, int firstRow,
                  int rowCount, Capture& capture, McuPattern& pattern) {
    libjpeg::SetEncodingParameters(cinfo, raster.width, rowCount, raster.components,
                                   raster.colorSpace, quality);
    jpeg_start_compress(&cinfo, TRUE);
    if (cinfo.comps_in_scan > kMaxScanComponents || cinfo.blocks_in_MCU > kMaxBlocksInMcu)
        return false;
    pattern = PatternOf(cinfo);
    const size_t blockCount = static_cast<size_t>(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan *
                              static_cast<size_t>(cinfo.blocks_in_MCU);
    if (!capture.blocks->Allocate(blockCount)) return false;
    if (!libjpeg::ReplaceMcuEncoder(cinfo, CaptureMcu)) return false;

    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    libjpeg::WriteAllRows(cinfo, raster.pixels.data() + firstRow * rowBytes, rowBytes);
    return !capture.overflow && capture.blocks->Count() == blockCount;
}

}  // namespace

bool ForwardBand(const Raster& raster, int quality, int firstRow, int rowCount, BandBlocks& blocks,
                 McuPattern& pattern) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    DiscardDestination destination{};
    Capture capture{&blocks};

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
    const bool captured =
        CompressBand(cinfo, raster, quality, firstRow, rowCount, capture, pattern);
    jpeg_destroy_compress(&cinfo);
    return captured;
}

}  // namespace korvane::fastencode
