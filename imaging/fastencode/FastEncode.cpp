#include "imaging/fastencode/FastEncode.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/fastencode/BandForward.h"
#include "imaging/fastencode/HuffmanCoding.h"
#include "imaging/fastencode/StreamWriter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace korvane::fastencode {

// libjpeg's jpeg_gen_optimal_table: exported by the library, declared only
// in its private jchuff.h. The same tables as libjpeg's own second pass.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// MCU rows a band holds: a band's compressor costs its set-up, and enough
// bands keep every core busy on a photograph.
constexpr int kMcuRowsPerBand = 4;

struct Band {
    int firstRow = 0, rowCount = 0;
    BandBlocks blocks;
    McuPattern pattern;
    SymbolCounts counts;
    BandEnds ends;
    std::array<int, kMaxScanComponents> predictions{};  // the DC values before the band
    uint64_t bits = 0;
    EmittedBand emitted;
};

bool Encodable(const Raster& raster) {
    const bool rgb = raster.colorSpace == ColorSpace::Rgb && raster.components == 3;
    const bool grey = raster.colorSpace == ColorSpace::Grayscale && raster.components == 1;
    return (rgb || grey) && raster.width > 0 && raster.height > 0 &&
           raster.width <= JPEG_MAX_DIMENSION && raster.height <= JPEG_MAX_DIMENSION &&
           raster.pixels.size() >= RasterBlockSize(raster.width, raster.height, raster.components);
}

// Calls use(cinfo) on a compressor set up as the encoding's, and returns
// what it returns; false when the library fails. Only plain data may live in
// use's frame: a library error leaves it through longjmp.
template <typename Use>
bool WithSettings(const Raster& raster, int quality, ChromaSubsampling subsampling, Use&& use) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    libjpeg::SetEncodingParameters(cinfo, raster.width, raster.height, raster.components,
                                   raster.colorSpace, quality, subsampling);
    bool done = false;
    try {
        done = use(cinfo);
    } catch (const std::bad_alloc&) {
        // the compressor is still destroyed
    }
    jpeg_destroy_compress(&cinfo);
    return done;
}

// The rows of one row of MCUs at the encoder's settings; 0 when the
// library fails.
int McuRowHeight(const Raster& raster, int quality, ChromaSubsampling subsampling) {
    int maxV = 1;
    if (!WithSettings(raster, quality, subsampling, [&](jpeg_compress_struct& cinfo) {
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

HuffmanDefinition DefinitionOf(const JHUFF_TBL& table) {
    HuffmanDefinition definition;
    std::copy(std::begin(table.bits), std::end(table.bits), definition.bits.begin());
    std::copy(std::begin(table.huffval), std::end(table.huffval), definition.values.begin());
    return definition;
}

// libjpeg's optimal tables for the counted symbols, and the header that
// states them; false when the library fails.
bool MakeTables(const Raster& raster, int quality, ChromaSubsampling subsampling,
                SymbolCounts totals, ScanTables& tables, HuffmanCodes& codes,
                std::vector<uint8_t>& header) {
    return WithSettings(raster, quality, subsampling, [&](jpeg_compress_struct& cinfo) {
        bool dcMade[kHuffmanTables] = {}, acMade[kHuffmanTables] = {};
        for (int c = 0; c < cinfo.num_components; ++c) {
            const int dc = cinfo.comp_info[c].dc_tbl_no, ac = cinfo.comp_info[c].ac_tbl_no;
            if (!dcMade[dc]) {
                JHUFF_TBL table{};
                jpeg_gen_optimal_table(&cinfo, &table, totals.dc[dc].data());
                tables.dc[dc] = DefinitionOf(table);
                codes.dc[dc] = HuffmanCode::FromDefinition(tables.dc[dc]);
                dcMade[dc] = true;
            }
            if (!acMade[ac]) {
                JHUFF_TBL table{};
                jpeg_gen_optimal_table(&cinfo, &table, totals.ac[ac].data());
                tables.ac[ac] = DefinitionOf(table);
                codes.ac[ac] = HuffmanCode::FromDefinition(tables.ac[ac]);
                acMade[ac] = true;
            }
        }
        return AppendHeader(cinfo, tables, header);
    });
}

// Runs work(i) for every band, on the arena's threads when parallel; false
// when any call returned false.
template <typename Work>
bool ForEachBand(size_t count, bool parallel, Work&& work) {
    if (!parallel) {
        for (size_t i = 0; i < count; ++i)
            if (!work(i)) return false;
        return true;
    }
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const auto& range) {
        for (size_t i = range.begin(); i < range.end() && !failed.load(); ++i)
            if (!work(i)) failed = true;
    });
    return !failed;
}

// EncodeFast's work on a raster it takes; memory running short throws.
FastEncodeResult EncodeBands(const Raster& raster, int quality, ChromaSubsampling subsampling,
                             bool parallel, std::vector<uint8_t>& out) {
    const int mcuRowHeight = McuRowHeight(raster, quality, subsampling);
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
            return ForwardBand(raster, quality, subsampling, band.firstRow, band.rowCount,
                               band.blocks, band.pattern) &&
                   CountBand(band.blocks, band.pattern, band.counts, band.ends);
        }))
        return FastEncodeResult::Declined;

    // Each band's first DC values follow the band before; then the totals.
    SymbolCounts totals;
    std::array<int, kMaxScanComponents> predictions{};
    for (Band& band : bands) {
        if (!(band.pattern == bands.front().pattern)) return FastEncodeResult::Declined;
        band.predictions = predictions;
        AddFirstDc(band.pattern, band.ends, predictions, band.counts);
        predictions = band.ends.lastDc;
        totals.Add(band.counts);
    }
    ScanTables tables;
    HuffmanCodes codes;
    std::vector<uint8_t> encoded;
    if (!MakeTables(raster, quality, subsampling, totals, tables, codes, encoded))
        return FastEncodeResult::Declined;

    // Where each band's bits start follows from the bit lengths before it.
    uint64_t position = 0;
    for (Band& band : bands) {
        if (!CountedBits(band.counts, codes, band.bits)) return FastEncodeResult::Declined;
        band.emitted.startPhase = static_cast<int>(position % 8);
        position += band.bits;
        band.emitted.endPhase = static_cast<int>(position % 8);
    }
    if (!ForEachBand(bands.size(), parallel, [&](size_t i) {
            Band& band = bands[i];
            const bool emitted = EmitBand(band.blocks, band.pattern, codes, band.predictions,
                                          band.emitted.startPhase, band.bits, band.emitted.bytes);
            band.blocks = BandBlocks{};  // done with: its memory goes back at once
            return emitted;
        }))
        return FastEncodeResult::Declined;

    std::vector<EmittedBand> emitted;
    emitted.reserve(bands.size());
    for (Band& band : bands)
        emitted.push_back(std::move(band.emitted));
    AppendScanData(emitted, encoded);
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
