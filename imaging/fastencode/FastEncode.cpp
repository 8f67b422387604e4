#include "imaging/fastencode/FastEncode.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/fastencode/BandCoding.h"
#include "imaging/fastencode/BandForward.h"
#include "imaging/fastencode/ForEachBand.h"
#include "imaging/fastencode/HuffmanCoding.h"
#include "imaging/fastencode/StreamWriter.h"

#include <algorithm>
#include <new>

namespace korvane::fastencode {

namespace {

// MCU rows a band holds: a band's compressor costs its set-up, and enough
// bands keep every core busy on a photograph.
constexpr int kMcuRowsPerBand = 4;

bool Encodable(const Raster& raster) {
    const bool rgb = raster.colorSpace == ColorSpace::Rgb && raster.components == 3;
    const bool grey = raster.colorSpace == ColorSpace::Grayscale && raster.components == 1;
    return (rgb || grey) && raster.width > 0 && raster.height > 0 &&
           raster.width <= JPEG_MAX_DIMENSION && raster.height <= JPEG_MAX_DIMENSION &&
           raster.pixels.size() >= RasterBlockSize(raster.width, raster.height, raster.components);
}

// Calls use(cinfo) on a compressor set up as the encoding's, and returns
// what it returns; false when the library fails.
template <typename Use>
bool WithSettings(const Raster& raster, int quality, Use&& use) {
    return libjpeg::WithCompressor([&](jpeg_compress_struct& cinfo) {
        libjpeg::SetEncodingParameters(cinfo, raster.width, raster.height, raster.components,
                                       raster.colorSpace, quality);
        return use(cinfo);
    });
}

// The rows of one row of MCUs at the encoder's settings; 0 when the
// library fails.
int McuRowHeight(const Raster& raster, int quality) {
    int maxV = 1;
    if (!WithSettings(raster, quality, [&](jpeg_compress_struct& cinfo) {
            for (int c = 0; c < cinfo.num_components; ++c)
                maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
            return true;
        }))
        return 0;
    // The library's rows of blocks (its iMCU rows): it pads and processes the
    // picture in these, so a band that starts on one is coded as the whole
    // picture codes it.
    return maxV * DCTSIZE;
}

// libjpeg's optimal tables for the counted symbols, and the header that
// states them; false when the library fails.
bool MakeTables(const Raster& raster, int quality, SymbolCounts totals, ScanTables& tables,
                HuffmanCodes& codes, std::vector<uint8_t>& header) {
    return WithSettings(raster, quality, [&](jpeg_compress_struct& cinfo) {
        MakeOptimalTables(cinfo, totals, tables, codes);
        return AppendHeader(cinfo, tables, header);
    });
}

// EncodeFast's work on a raster it takes; memory running short throws.
FastEncodeResult EncodeBands(const Raster& raster, int quality, bool parallel,
                             std::vector<uint8_t>& out) {
    const int mcuRowHeight = McuRowHeight(raster, quality);
    if (mcuRowHeight == 0) return FastEncodeResult::Declined;
    const int bandHeight = kMcuRowsPerBand * mcuRowHeight;
    std::vector<Band> bands(static_cast<size_t>((raster.height + bandHeight - 1) / bandHeight));
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].firstRow = static_cast<int>(i) * bandHeight;
        bands[i].rowCount = std::min(bandHeight, raster.height - bands[i].firstRow);
    }

    // The blocks and their symbols, band by band.
    if (!ForEachBand(bands.size(), parallel, [&](size_t i) {
            Band& band = bands[i];
            return ForwardBand(raster, quality, band.firstRow, band.rowCount, band.blocks,
                               band.pattern, band.counts, band.ends);
        }))
        return FastEncodeResult::Declined;

    SymbolCounts totals;
    if (!SumCounts(bands, totals)) return FastEncodeResult::Declined;
    ScanTables tables;
    HuffmanCodes codes;
    std::vector<uint8_t> encoded;
    if (!MakeTables(raster, quality, totals, tables, codes, encoded))
        return FastEncodeResult::Declined;

    if (!EmitBands(bands, codes, parallel, encoded)) return FastEncodeResult::Declined;
    out = std::move(encoded);
    return FastEncodeResult::Encoded;
}

}  // namespace

FastEncodeResult EncodeFast(const Raster& raster, int quality, bool parallel,
                            std::vector<uint8_t>& out) {
    if (!Encodable(raster)) return FastEncodeResult::Declined;
    try {
        return EncodeBands(raster, quality, parallel, out);
    } catch (const std::bad_alloc&) {
        return FastEncodeResult::Declined;  // libjpeg tries, and says why it fails
    }
}

}  // namespace korvane::fastencode
