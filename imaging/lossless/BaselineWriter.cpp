#include "imaging/FastPathCanary.h"
#include "imaging/JpegDecoder.h"
#include "imaging/fastencode/BandCoding.h"
#include "imaging/fastencode/BlockCoder.h"
#include "imaging/lossless/LibraryCoefficients.h"
#include "imaging/lossless/LosslessCoding.h"

#include <algorithm>
#include <new>

namespace korvane::lossless {

namespace {

using fastencode::Band;
using fastencode::McuPattern;

// MCU rows a band holds: enough bands keep every core busy on a photograph.
constexpr int kMcuRowsPerBand = 4;

// How the single scan's MCUs are made up, as jpeg_write_coefficients lays
// them out: interleaved over every component, or one block of the only one.
bool PatternOf(const jpeg_compress_struct& cinfo, McuPattern& pattern) {
    pattern.componentsInScan = cinfo.num_components;
    int blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const int count = cinfo.num_components == 1 ? 1 : info.h_samp_factor * info.v_samp_factor;
        if (blocks + count > fastencode::kMaxBlocksInMcu) return false;
        for (int b = 0; b < count; ++b)
            pattern.component[blocks++] = c;
        pattern.dcTable[c] = info.dc_tbl_no;
        pattern.acTable[c] = info.ac_tbl_no;
    }
    pattern.blocksInMcu = blocks;
    return true;
}

// Past the right or bottom edge of a component's blocks, libjpeg codes a
// dummy block: no AC, the DC of the block before it in the MCU.
void AppendDummy(fastencode::BandBlocks& blocks) {
    const size_t index = blocks.Count();
    const int16_t dc = blocks.Block(index - 1)[0];
    int16_t* block = blocks.Append();
    std::fill(block, block + 64, int16_t{0});
    block[0] = dc;
    blocks.SetMask(index, 0);
}

// The blocks of MCU rows [first, first + count) in coding order.
bool FillBand(const CoefficientPicture& picture, const McuPattern& pattern, int first, int count,
              int mcusWide, fastencode::BandBlocks& blocks) {
    const fastdecode::Frame& frame = picture.frame;
    if (!blocks.Allocate(static_cast<size_t>(count) * mcusWide * pattern.blocksInMcu)) return false;
    if (frame.components.size() == 1) {
        const fastdecode::CoefficientPlane& plane = picture.image.planes[0];
        for (int row = first; row < first + count; ++row)
            fastencode::AppendZigzagBlocks(plane.Block(row, 0), static_cast<size_t>(mcusWide),
                                           blocks);
        return true;
    }
    for (int mcuRow = first; mcuRow < first + count; ++mcuRow)
        for (int mcuColumn = 0; mcuColumn < mcusWide; ++mcuColumn)
            for (size_t c = 0; c < frame.components.size(); ++c) {
                const fastdecode::FrameComponent& component = frame.components[c];
                const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
                for (int v = 0; v < component.v; ++v) {
                    // The blocks of the row inside the component come first,
                    // one after another in its plane; dummies fill the rest.
                    const int row = mcuRow * component.v + v;
                    const int column = mcuColumn * component.h;
                    const int inside =
                        row < component.heightInBlocks
                            ? std::clamp(component.widthInBlocks - column, 0, component.h)
                            : 0;
                    if (inside > 0)
                        fastencode::AppendZigzagBlocks(plane.Block(row, column),
                                                       static_cast<size_t>(inside), blocks);
                    for (int h = inside; h < component.h; ++h)
                        AppendDummy(blocks);
                }
            }
    return true;
}

struct Header {
    fastencode::ScanTables tables;
    fastencode::HuffmanCodes codes;
    std::vector<uint8_t> bytes;
    McuPattern pattern;
    bool patternTaken = false;
    bool headerWritten = false;
};

// The compressor's parameters for the picture, then (with totals) its
// tables and header; false when the library fails or the header cannot say
// what the picture needs.
bool WithParameters(const CoefficientPicture& picture, const fastencode::SymbolCounts* totals,
                    Header& header) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    cinfo.mem = nullptr;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    SetCoefficientParameters(cinfo, picture, LibraryScans::Baseline);
    // The Adobe marker is the library's alone to write.
    bool plain = !cinfo.write_Adobe_marker;
    if (plain && !totals) {
        header.patternTaken = PatternOf(cinfo, header.pattern);
    } else if (plain) {
        MakeOptimalTables(cinfo, *totals, header.tables, header.codes);
        header.headerWritten = fastencode::AppendHeader(cinfo, header.tables, header.bytes);
    }
    jpeg_destroy_compress(&cinfo);
    return plain;
}

}  // namespace

bool WriteBaselineFast(const CoefficientPicture& picture, bool parallel,
                       std::vector<uint8_t>& out) {
    const fastdecode::Frame& frame = picture.frame;
    Header header;
    if (picture.image.planes.size() != frame.components.size() ||
        !WithParameters(picture, nullptr, header) || !header.patternTaken)
        return false;
    const bool single = frame.components.size() == 1;
    const int mcusWide = single ? frame.components[0].widthInBlocks : frame.mcusWide;
    const int mcusHigh = single ? frame.components[0].heightInBlocks : frame.mcusHigh;
    const int rowsPerBand = single ? kMcuRowsPerBand * 2 : kMcuRowsPerBand;
    std::vector<Band> bands(static_cast<size_t>((mcusHigh + rowsPerBand - 1) / rowsPerBand));
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].firstRow = static_cast<int>(i) * rowsPerBand;
        bands[i].rowCount = std::min(rowsPerBand, mcusHigh - bands[i].firstRow);
        bands[i].pattern = header.pattern;
    }
    if (!fastencode::ForEachBand(bands.size(), parallel, [&](size_t i) {
            Band& band = bands[i];
            return FillBand(picture, band.pattern, band.firstRow, band.rowCount, mcusWide,
                            band.blocks) &&
                   fastencode::CountBand(band.blocks, band.pattern, band.counts, band.ends);
        }))
        return false;
    fastencode::SymbolCounts totals;
    if (!fastencode::SumCounts(bands, totals) || !WithParameters(picture, &totals, header) ||
        !header.headerWritten)
        return false;
    if (!fastencode::EmitBands(bands, header.codes, parallel, header.bytes)) return false;
    out = std::move(header.bytes);
    return true;
}

bool WriteBaseline(const CoefficientPicture& picture, const CodingOptions& options,
                   std::vector<uint8_t>& out, std::string& reason) {
    if (options.fastPath && FastPathsTrusted()) {
        try {
            if (WriteBaselineFast(picture, options.parallel, out)) return true;
        } catch (const std::bad_alloc&) {
            // libjpeg tries, and says why it fails
        }
    }
    return WriteLibraryCoefficients(picture, LibraryScans::Baseline, out, reason);
}

bool RecodeProgressive(const std::vector<uint8_t>& baseline, const CodingOptions& options,
                       std::vector<uint8_t>& out, std::string& reason) {
    DecodeOptions decodeOptions;
    decodeOptions.fastPath = options.fastPath;
    CJpegDecoder decoder(decodeOptions);
    CoefficientPicture picture;
    if (!decoder.Open(baseline.data(), baseline.size(), reason) ||
        !decoder.ReadCoefficients(picture, reason))
        return false;
    return WriteProgressive(picture, options, out, reason);
}

}  // namespace korvane::lossless
