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
bool WithSettings(const Raster& raster, int quality, ChromaSubsampling subsampling, Use&& use) {
    return libjpeg::WithCompressor([&](jpeg_compress_struct& cinfo) {
        libjpeg::SetEncodingParameters(cinfo, raster.width, raster.height, raster.components,
                                       raster.colorSpace, quality, subsampling);
        return use(cinfo);
    });
}

// The MCU of the single scan at the encoder's settings, as
// jpeg_start_compress lays it out: its pixels and its blocks.
struct McuShape {
    int width = 0, height = 0, blocks = 0;

    size_t BlocksOf(int pictureWidth, int rows) const {
        return static_cast<size_t>((pictureWidth + width - 1) / width) *
               static_cast<size_t>((rows + height - 1) / height) * static_cast<size_t>(blocks);
    }
};

// The MCU shape and the rows of one row of MCUs at the encoder's settings;
// rows 0 when the library fails.
McuShape McuShapeOf(const Raster& raster, int quality, ChromaSubsampling subsampling,
                    int& mcuRowHeight) {
    int maxH = 1, maxV = 1, blocks = 0;
    int components = 0;
    if (!WithSettings(raster, quality, subsampling, [&](jpeg_compress_struct& cinfo) {
            components = cinfo.num_components;
            for (int c = 0; c < cinfo.num_components; ++c) {
                maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
                maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
                blocks += cinfo.comp_info[c].h_samp_factor * cinfo.comp_info[c].v_samp_factor;
            }
            return true;
        })) {
        mcuRowHeight = 0;
        return {};
    }
    // The library's rows of blocks (its iMCU rows): it pads and processes the
    // picture in these, so a band that starts on one is coded as the whole
    // picture codes it.
    mcuRowHeight = maxV * DCTSIZE;
    // One component is scanned block by block.
    if (components == 1) return {DCTSIZE, DCTSIZE, 1};
    return {maxH * DCTSIZE, maxV * DCTSIZE, blocks};
}

// One block of the pool for the blocks of all bands, each band lent its
// part: the next picture takes the whole block again. The room a band
// finds too small for its blocks (a shape not foreseen here) it takes
// itself, so the blocks are the same either way. Empty when memory is short
// (each band then takes its own).
PooledBlock LendBandRoom(std::vector<Band>& bands, const Raster& raster, const McuShape& mcu) {
    size_t total = 0;
    for (const Band& band : bands)
        total += mcu.BlocksOf(raster.width, band.rowCount);
    PooledBlock room = PooledBlock::Take(total * (64 * sizeof(int16_t) + sizeof(uint64_t)));
    if (room.empty()) return room;
    auto* coefficients = reinterpret_cast<int16_t*>(room.data());
    auto* masks = reinterpret_cast<uint64_t*>(coefficients + total * 64);
    for (Band& band : bands) {
        const size_t count = mcu.BlocksOf(raster.width, band.rowCount);
        band.blocks.Lend(coefficients, masks, count);
        coefficients += count * 64;
        masks += count;
    }
    return room;
}

// libjpeg's optimal tables for the counted symbols, and the header that
// states them; false when the library fails.
bool MakeTables(const Raster& raster, int quality, ChromaSubsampling subsampling,
                SymbolCounts totals, ScanTables& tables, HuffmanCodes& codes,
                std::vector<uint8_t>& header) {
    return WithSettings(raster, quality, subsampling, [&](jpeg_compress_struct& cinfo) {
        MakeOptimalTables(cinfo, totals, tables, codes);
        return AppendHeader(cinfo, tables, header);
    });
}

// EncodeFast's work on a raster it takes; memory running short throws.
FastEncodeResult EncodeBands(const Raster& raster, int quality, ChromaSubsampling subsampling,
                             bool parallel, std::vector<uint8_t>& out) {
    int mcuRowHeight = 0;
    const McuShape mcu = McuShapeOf(raster, quality, subsampling, mcuRowHeight);
    if (mcuRowHeight == 0) return FastEncodeResult::Declined;
    const int bandHeight = kMcuRowsPerBand * mcuRowHeight;
    std::vector<Band> bands(static_cast<size_t>((raster.height + bandHeight - 1) / bandHeight));
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].firstRow = static_cast<int>(i) * bandHeight;
        bands[i].rowCount = std::min(bandHeight, raster.height - bands[i].firstRow);
    }
    const PooledBlock room = LendBandRoom(bands, raster, mcu);

    // The blocks and their symbols, band by band.
    if (!ForEachBand(bands.size(), parallel, [&](size_t i) {
            Band& band = bands[i];
            return ForwardBand(raster, quality, subsampling, band.firstRow, band.rowCount,
                               band.blocks, band.pattern, band.counts, band.ends);
        }))
        return FastEncodeResult::Declined;

    SymbolCounts totals;
    if (!SumCounts(bands, totals)) return FastEncodeResult::Declined;
    ScanTables tables;
    HuffmanCodes codes;
    std::vector<uint8_t> encoded;
    if (!MakeTables(raster, quality, subsampling, totals, tables, codes, encoded))
        return FastEncodeResult::Declined;

    if (!EmitBands(bands, codes, parallel, encoded)) return FastEncodeResult::Declined;
    out = std::move(encoded);
    return FastEncodeResult::Encoded;
}

}  // namespace

FastEncodeResult EncodeFast(const Raster& raster, int quality, bool parallel,
                            std::vector<uint8_t>& out, ChromaSubsampling subsampling) {
    if (!Encodable(raster)) return FastEncodeResult::Declined;
    try {
        return EncodeBands(raster, quality, subsampling, parallel, out);
    } catch (const std::bad_alloc&) {
        return FastEncodeResult::Declined;  // libjpeg tries, and says why it fails
    }
}

}  // namespace korvane::fastencode
