/*
 * Turns already decoded DCT coefficients into pixels, leaving dequantisation, inverse DCT,
 * upsampling and colour conversion to libjpeg. Each band of MCU rows becomes a small header-only
 * JPEG in memory; once the library has parsed it, its entropy decoder is replaced by a callback
 * that copies blocks from the coefficient planes. Bands overlap at their seams, but each writes
 * only the picture rows it keeps, so threads share one pixel buffer without locking. Coefficients
 * come from a whole image, a callback per band, or an image still being filled.
 */
#include "imaging/fastdecode/BandRenderer.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/LibJpegHooks.h"
#include "imaging/MarkerWriter.h"
#include "jpegfile/Markers.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvane::fastdecode {

namespace {

// Where the replacement entropy decoder takes its blocks from.
struct BandCursor {
    const Frame* frame;
    const CoefficientImage* image;
    int firstMcuRow;
    int imageFirstRow;  // the MCU row that the image's planes start with
    long nextMcu;
    const int16_t* naturalBlocks = nullptr;  // in place of image: RenderGreyBlocks
};

// The planes hold zigzag order, the library's blocks natural order. The table is a permutation, so
// all 64 positions are overwritten and the block needs no clearing first.
void PutBlock(JBLOCKROW out, const int16_t* zigzag) {
    JCOEF* natural = out[0];
    for (int k = 0; k < 64; ++k)
        natural[kZigzagToNatural[k]] = zigzag[k];
}

// libjpeg calls this once per MCU, in scan order, where it would have read entropy-coded data.
// Returning FALSE would mean waiting for more input, which cannot happen here.
boolean FeedMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks) {
    auto& cursor = *static_cast<BandCursor*>(cinfo->client_data);
    if (cursor.naturalBlocks) {
        std::memcpy(blocks[0][0], cursor.naturalBlocks + cursor.nextMcu++ * 64, 64 * sizeof(JCOEF));
        return TRUE;
    }
    const Frame& frame = *cursor.frame;
    if (frame.components.size() == 1) {
        // A lone component's MCU is one block, in raster order.
        const FrameComponent& component = frame.components[0];
        // The scan of a lone component has widthInBlocks blocks per row, without padding to whole
        // MCUs. firstMcuRow counts MCU rows, hence the factor v: with v = 2, firstMcuRow 3 and an
        // image from row 0, the band starts at block row 6.
        const int column = static_cast<int>(cursor.nextMcu % component.widthInBlocks);
        const int row = static_cast<int>(cursor.nextMcu / component.widthInBlocks) +
                        (cursor.firstMcuRow - cursor.imageFirstRow) * component.v;
        PutBlock(blocks[0], cursor.image->planes[0].Block(row, column));
    } else {
        const int column = static_cast<int>(cursor.nextMcu % frame.mcusWide);
        const int row = static_cast<int>(cursor.nextMcu / frame.mcusWide) + cursor.firstMcuRow -
                        cursor.imageFirstRow;
        int n = 0;
        for (size_t c = 0; c < frame.components.size(); ++c) {
            const FrameComponent& component = frame.components[c];
            const CoefficientPlane& plane = cursor.image->planes[c];
            // libjpeg expects an MCU's blocks by component, then top to bottom, then left to
            // right. With 2x2 luma and 1x1 chroma, MCU row 1, column 3 takes luma rows 2 and 3,
            // columns 6 and 7, as blocks 0 to 3, then block (1, 3) of each chroma plane.
            for (int y = 0; y < component.v; ++y)
                for (int x = 0; x < component.h; ++x)
                    PutBlock(blocks[n++],
                             plane.Block(row * component.v + y, column * component.h + x));
        }
    }
    ++cursor.nextMcu;
    return TRUE;
}

// SOI, JFIF (so that three components are YCbCr), the quant tables, a
// baseline frame of the band's height, one interleaved scan, EOI. No
// Huffman tables: the library's standard ones satisfy its checks and no
// entropy-coded byte is ever read.
std::vector<unsigned char> BandHeader(const Layout& layout, int height) {
    using namespace marker_writer;
    const Frame& frame = layout.frame;
    std::vector<unsigned char> out;
    PutMarker(out, jpeg_markers::kSoiCode);
    PutJfif(out, 1, 1, 0, 1, 1);
    for (int id = 0; id < 4; ++id) {
        const QuantTable& table = layout.quantTables[static_cast<size_t>(id)];
        if (table.defined) PutQuantTable(out, id, table.values);
    }
    const size_t count = frame.components.size();
    std::array<FrameComponentSpec, kMaxComponents> components;
    std::array<ScanComponentSpec, kMaxComponents> scan;
    for (size_t c = 0; c < count; ++c) {
        const FrameComponent& component = frame.components[c];
        const int id = static_cast<int>(c) + 1;
        // The sampling factors are the frame's own, so libjpeg forms the same MCUs that FeedMcu
        // fills. The ids are renumbered from 1, and the scan must name the same ones.
        components[c] = {id, component.h, component.v, component.quantTable};
        scan[c] = {id, 0, 0};
    }
    PutFrame(out, jpeg_markers::kSof0, static_cast<unsigned>(frame.width),
             static_cast<unsigned>(height), std::span(components.data(), count));
    PutScan(out, std::span(scan.data(), count), 0, 63, 0, 0);
    PutMarker(out, jpeg_markers::kEoiCode);
    return out;
}

struct Band {
    int firstMcuRow;       // the first MCU row decoded
    int endMcuRow;         // after the last MCU row the band needs
    int firstPixelRow;     // the band's top in the picture
    int keepFrom, keepTo;  // picture rows this band delivers
    int height;            // the band file's height
};

// Between setjmp and the library's calls only plain data lives.
bool RenderBand(const Frame& frame, BandCursor cursor, const Band& band,
                const std::vector<unsigned char>& header, unsigned char* pixels,
                unsigned char* scratch) {
    jpeg_decompress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    // libjpeg errors jump back here without running destructors, which is why the header and
    // scratch memory belong to the callers.
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &cursor;
    jpeg_mem_src(&cinfo, header.data(), static_cast<unsigned long>(header.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The row pointers below assume exactly this width and component count; a wider output would
    // run past its row.
    if (static_cast<int>(cinfo.output_width) != frame.width ||
        cinfo.output_components != static_cast<int>(frame.components.size())) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The entropy decoder exists only after jpeg_start_decompress, and the first
    // jpeg_read_scanlines already pulls MCUs, so the swap has to happen between the two.
    if (!libjpeg::ReplaceMcuDecoder(cinfo, FeedMcu)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(frame.width) * cinfo.output_components;
    constexpr int kRowsPerCall = 16;
    JSAMPROW rows[kRowsPerCall];
    const int end = band.keepTo - band.firstPixelRow;
    while (static_cast<int>(cinfo.output_scanline) < end) {
        const int first = static_cast<int>(cinfo.output_scanline);
        const int count = std::min(kRowsPerCall, end - first);
        for (int i = 0; i < count; ++i) {
            const int row = band.firstPixelRow + first + i;
            // Rows above keepFrom belong to the band before. They are at most one MCU row, 8 *
            // maxV rows, so i stays inside scratch: in a later band with maxV = 1, the first call
            // sends rows 0 to 7 to scratch and 8 to 15 to pixels.
            rows[i] = row >= band.keepFrom ? pixels + static_cast<size_t>(row) * rowBytes
                                           : scratch + static_cast<size_t>(i) * rowBytes;
        }
        if (jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count)) == 0) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    // Rows below keepTo may still be unread, which jpeg_finish_decompress would report as an
    // error; destroying is allowed at any point.
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::vector<Band> PlanBands(const Frame& frame, bool parallel) {
    const int mcuRows = frame.mcusHigh;
    const int mcuHeight = 8 * frame.maxV;
    // Each band decodes about two MCU rows more than it keeps.
    constexpr int kMinRowsPerBand = 8;
    int count = 1;
    if (parallel)
        count =
            std::clamp(mcuRows / kMinRowsPerBand, 1, 2 * tbb::this_task_arena::max_concurrency());
    std::vector<Band> bands;
    for (int i = 0; i < count; ++i) {
        // Multiplying before dividing makes one band's end the next one's start. With 20 MCU rows
        // of 16 pixels, height 315 and two bands, the first keeps rows 0 to 159 of a 176-row band
        // file; the second starts at MCU row 9, pixel row 144, and keeps 160 to 314 of 171 rows.
        const int from = static_cast<int>(static_cast<long>(mcuRows) * i / count);
        const int to = static_cast<int>(static_cast<long>(mcuRows) * (i + 1) / count);
        Band band;
        // The extra MCU row above, like the one below, gives upsampling that reads neighbouring
        // rows real data at the seam instead of a repeated edge row.
        band.firstMcuRow = from > 0 ? from - 1 : 0;
        band.firstPixelRow = band.firstMcuRow * mcuHeight;
        band.keepFrom = from * mcuHeight;
        band.keepTo = std::min(frame.height, to * mcuHeight);
        const int bottom =
            to < mcuRows ? std::min(frame.height, (to + 1) * mcuHeight) : frame.height;
        band.height = bottom - band.firstPixelRow;
        band.endMcuRow = to < mcuRows ? to + 1 : mcuRows;
        bands.push_back(band);
    }
    return bands;
}

// One band with the coefficients `image` holds from its MCU row firstRow on.
bool RenderPlannedBand(const Layout& layout, const Band& band, const CoefficientImage& image,
                       int firstRow, unsigned char* pixels) {
    const Frame& frame = layout.frame;
    const size_t scratchBytes =
        static_cast<size_t>(8 * frame.maxV) * frame.width * frame.components.size();
    const std::vector<unsigned char> header = BandHeader(layout, band.height);
    std::vector<unsigned char> scratch(scratchBytes);
    return RenderBand(frame, BandCursor{&frame, &image, band.firstMcuRow, firstRow, 0}, band,
                      header, pixels, scratch.data());
}

// Every band on the threads, each with the coefficients `image` gives it.
template <typename ImageOfBand>
bool RenderAll(const Layout& layout, ImageOfBand&& imageOf, unsigned char* pixels, bool parallel,
               const std::function<bool()>& stop) {
    const std::vector<Band> bands = PlanBands(layout.frame, parallel);
    std::atomic<bool> ok{true};
    auto render = [&](size_t i) {
        // Relaxed order is enough: the flag only lets remaining bands skip their work, and the
        // result is read after parallel_for has joined.
        if (!ok.load(std::memory_order_relaxed)) return;
        if (stop && stop()) {
            ok = false;
            return;
        }
        int firstRow = 0;
        const CoefficientImage* image = imageOf(bands[i], firstRow);
        if (!image || !RenderPlannedBand(layout, bands[i], *image, firstRow, pixels)) ok = false;
    };
    if (bands.size() == 1) {
        render(0);
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, bands.size(), 1),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i)
                                  render(i);
                          });
    }
    return ok;
}

}  // namespace

bool RenderBands(const Layout& layout, const CoefficientImage& image, unsigned char* pixels,
                 bool parallel, const std::function<bool()>& stop) {
    return RenderAll(
        layout,
        [&](const Band&, int& firstRow) {
            firstRow = 0;
            return &image;
        },
        pixels, parallel, stop);
}

bool RenderGreyBlocks(const Layout& layout, const int16_t* blocks, unsigned char* pixels) {
    const Frame& frame = layout.frame;
    if (frame.components.size() != 1) return false;
    const Band band = PlanBands(frame, false).front();
    const std::vector<unsigned char> header = BandHeader(layout, band.height);
    // FeedMcu tests naturalBlocks before image, so the null image is not touched as long as blocks
    // is non-null. It must hold every block of the component in raster order.
    BandCursor cursor{&frame, nullptr, 0, 0, 0, blocks};
    // One component and no upsampling: no row is ever decoded but kept.
    return RenderBand(frame, cursor, band, header, pixels, nullptr);
}

bool RenderBandsFrom(const Layout& layout, const BandRows& rows, unsigned char* pixels,
                     bool parallel, const std::function<bool()>& stop) {
    // One band image per thread, used again for each of its bands.
    tbb::enumerable_thread_specific<CoefficientImage> images;
    return RenderAll(
        layout,
        [&](const Band& band, int& firstRow) -> const CoefficientImage* {
            firstRow = band.firstMcuRow;
            CoefficientImage& own = images.local();
            own.planes.resize(layout.frame.components.size());
            for (size_t c = 0; c < own.planes.size(); ++c) {
                const FrameComponent& component = layout.frame.components[c];
                if (!own.planes[c].Reuse(component.planeWidth,
                                         (band.endMcuRow - band.firstMcuRow) * component.v))
                    return nullptr;
            }
            // Seam rows are requested by both neighbours, possibly from two threads at once: 20
            // MCU rows in two bands ask for 0 to 10 and 9 to 19.
            return rows(band.firstMcuRow, band.endMcuRow, own) ? &own : nullptr;
        },
        pixels, parallel, stop);
}

struct BandPipeline::Plan {
    std::vector<Band> bands;
};

BandPipeline::BandPipeline(const Layout& layout, const CoefficientImage& image,
                           unsigned char* pixels, const std::function<bool()>& stop)
    : m_layout(layout),
      m_image(image),
      m_pixels(pixels),
      m_stop(stop),
      m_plan(std::make_unique<Plan>(Plan{PlanBands(layout.frame, true)})) {}

// The tasks capture this, so they must end before the members go, also when Finish was not called.
BandPipeline::~BandPipeline() {
    m_tasks.wait();
}

// rows is the total of finished MCU rows from the top, not an increment, and those rows must no
// longer change, since tasks read them without a lock. With bands ending at 11 and 20, a value of
// 10 starts nothing, 11 the first band, 20 the second. A repeated value starts nothing new.
void BandPipeline::RowsReady(int rows) {
    // Bands come in the order of their last rows: start each one whose rows
    // are all there, once.
    const std::vector<Band>& bands = m_plan->bands;
    std::lock_guard<std::mutex> lock(m_startLock);
    while (m_started < bands.size() && bands[m_started].endMcuRow <= rows) {
        const size_t band = m_started++;
        m_tasks.run([this, band] { Render(band); });
    }
}

void BandPipeline::Render(size_t band) {
    if (!m_ok.load(std::memory_order_relaxed)) return;
    if (m_stop && m_stop()) {
        m_ok = false;
        return;
    }
    if (!RenderPlannedBand(m_layout, m_plan->bands[band], m_image, 0, m_pixels)) m_ok = false;
}

// The last band ends at mcusHigh, so this starts every band still waiting; call it only once all
// rows are in the image. m_ok is final only after the wait.
bool BandPipeline::Finish() {
    RowsReady(m_layout.frame.mcusHigh);
    m_tasks.wait();
    return m_ok;
}

}  // namespace korvane::fastdecode
