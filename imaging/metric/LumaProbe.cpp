#include "imaging/metric/LumaProbe.h"

#include "imaging/FastPathCanary.h"
#include "imaging/LibJpegGlue.h"
#include "imaging/fastdecode/BandRenderer.h"
#include "imaging/fastencode/BandBlocks.h"
#include "imaging/fastencode/BandForward.h"
#include "imaging/fastencode/ForEachBand.h"

#include <algorithm>
#include <new>

namespace korvane::metric {

namespace {

// Rows of a band: eight block rows each, enough to pay for the two library
// objects a band sets up.
constexpr int kBandRows = 64;

// The quantisation table the encoder takes at quality, in natural order.
bool LumaTable(const Raster& grey, int quality, ChromaSubsampling subsampling,
               fastdecode::QuantTable& table) {
    return libjpeg::WithCompressor([&](jpeg_compress_struct& cinfo) {
        libjpeg::SetEncodingParameters(cinfo, grey.width, grey.height, 1, ColorSpace::Grayscale,
                                       quality, subsampling);
        const JQUANT_TBL* library = cinfo.quant_tbl_ptrs[cinfo.comp_info[0].quant_tbl_no];
        if (!library) return false;
        std::copy(std::begin(library->quantval), std::end(library->quantval), table.values.begin());
        table.defined = true;
        return true;
    });
}

// The frame of one band of `rows` rows: one component, one block an MCU.
fastdecode::Layout BandLayout(int width, int rows, const fastdecode::QuantTable& table) {
    fastdecode::Layout layout;
    layout.frame = fastdecode::GreyFrame(width, rows, 0);
    layout.colors = fastdecode::CodedColors::Grayscale;
    layout.quantTables[0] = table;
    return layout;
}

// One band: its blocks as the compressor makes them, in raster order (one
// block an MCU), then its rows of samples as the decompressor renders them.
bool ProbeBand(const Raster& grey, int quality, ChromaSubsampling subsampling,
               const fastdecode::QuantTable& table, int firstRow, LumaPlane& out) {
    const int rows = std::min(kBandRows, grey.height - firstRow);
    fastencode::BandBlocks blocks;
    if (!fastencode::ForwardBlocks(grey, quality, subsampling, firstRow, rows, blocks))
        return false;
    const fastdecode::Layout layout = BandLayout(grey.width, rows, table);
    const fastdecode::FrameComponent& component = layout.frame.components[0];
    if (blocks.Count() != static_cast<size_t>(component.planeWidth) * component.planeHeight)
        return false;
    unsigned char* pixels = out.samples.data() + static_cast<size_t>(firstRow) * grey.width;
    return fastdecode::RenderGreyBlocks(layout, blocks.Block(0), pixels);
}

// The bands on the arena; false when any fails.
bool ProbeBands(const Raster& grey, int quality, ChromaSubsampling subsampling, LumaPlane& out) {
    fastdecode::QuantTable table;
    if (!LumaTable(grey, quality, subsampling, table)) return false;
    out.width = grey.width;
    out.height = grey.height;
    out.samples.resize(static_cast<size_t>(grey.width) * static_cast<size_t>(grey.height));
    const size_t bands = static_cast<size_t>((grey.height + kBandRows - 1) / kBandRows);
    return fastencode::ForEachBand(bands, true, [&](size_t band) {
        return ProbeBand(grey, quality, subsampling, table, static_cast<int>(band) * kBandRows,
                         out);
    });
}

}  // namespace

bool ProbeLuma(const Raster& grey, int quality, const EncodeOptions& options, LumaPlane& out,
               std::string& reason) {
    const bool fits = grey.components == 1 && grey.colorSpace == ColorSpace::Grayscale &&
                      grey.width > 0 && grey.height > 0 && grey.width <= JPEG_MAX_DIMENSION &&
                      grey.height <= JPEG_MAX_DIMENSION &&
                      grey.pixels.size() >= RasterBlockSize(grey.width, grey.height, 1);
    if (options.fastPath && fits && FastPathsTrusted()) {
        try {
            if (ProbeBands(grey, quality, options.subsampling, out)) return true;
        } catch (const std::bad_alloc&) {
            // libjpeg tries below, and says why it fails
        }
    }
    std::vector<unsigned char> encoding;
    out = {};
    if (!CJpegCodec().EncodeToMemory(grey, quality, encoding, reason, options)) return false;
    out = DecodeLuma(encoding, reason);
    return !out.samples.empty();
}

}  // namespace korvane::metric
