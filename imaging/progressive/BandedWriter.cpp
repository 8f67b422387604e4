#include "imaging/progressive/BandedWriter.h"

#include "imaging/MarkerWriter.h"
#include "imaging/fastencode/ForEachBand.h"
#include "imaging/fastencode/StreamWriter.h"
#include "imaging/progressive/OptimalTables.h"
#include "imaging/progressive/ScanCoder.h"
#include "jpegfile/Markers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

namespace korvane::progressive {

using namespace jpeg_markers;

namespace {

// Bands a scan is cut into on several threads: enough to share a large
// picture's scan among the cores, few enough that each band's tally and
// set-up stay small beside its blocks.
constexpr int kBandsPerScan = 24;

void PutFrameHeader(const jpeg_compress_struct& cinfo, std::vector<uint8_t>& out) {
    marker_writer::PutMarker(out, kSoiCode);
    if (cinfo.write_JFIF_header) fastencode::PutJfif(cinfo, out);
    if (cinfo.write_Adobe_marker)
        marker_writer::PutAdobe(out, cinfo.jpeg_color_space == JCS_YCbCr  ? 1
                                     : cinfo.jpeg_color_space == JCS_YCCK ? 2
                                                                          : 0);
    bool sent[NUM_QUANT_TBLS] = {};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int index = cinfo.comp_info[c].quant_tbl_no;
        if (sent[index]) continue;
        sent[index] = true;
        marker_writer::PutQuantTable(out, index, cinfo.quant_tbl_ptrs[index]->quantval);
    }
    fastencode::PutStartOfFrame(cinfo, kSof2, out);
}

// The DHT segments of the tables a scan uses, in the order its components
// ask for them, and its SOS segment.
void PutScanHeader(const jpeg_compress_struct& cinfo, const ScanInfo& scanInfo,
                   const std::array<int, fastdecode::kMaxComponents>& tableOfComponent,
                   const ScanTables& tables, std::vector<uint8_t>& out) {
    std::array<bool, kHuffmanTables> sent{};
    for (int n = 0; n < scanInfo.componentCount; ++n) {
        const auto table = static_cast<size_t>(
            tableOfComponent[static_cast<size_t>(scanInfo.components[static_cast<size_t>(n)])]);
        if (!tables.used[table] || sent[table]) continue;
        sent[table] = true;
        fastencode::PutHuffmanTable(tables.definitions[table], static_cast<int>(table),
                                    !scanInfo.IsDc(), out);
    }
    std::array<marker_writer::ScanComponentSpec, fastdecode::kMaxComponents> components;
    const auto count = static_cast<size_t>(scanInfo.componentCount);
    for (size_t n = 0; n < count; ++n) {
        const auto c = static_cast<size_t>(scanInfo.components[n]);
        const int table = tableOfComponent[c];
        // Only the table the scan codes with is named; the other field is 0.
        const int dc = scanInfo.IsDc() && !scanInfo.IsRefinement() ? table : 0;
        const int ac = scanInfo.IsDc() ? 0 : table;
        components[n] = {cinfo.comp_info[c].component_id, dc, ac};
    }
    marker_writer::PutScan(out, std::span(components.data(), count), scanInfo.ss, scanInfo.se,
                           scanInfo.ah, scanInfo.al);
}

struct Band {
    int firstRow = 0, rowCount = 0;
    BandCount count;
    EobState before;  // the run state the band starts from
    uint64_t bits = 0;
    fastencode::EmittedBand emitted;
};

struct Scan {
    std::unique_ptr<ScanCoder> coder;
    std::vector<Band> bands;  // the last one codes only the run left at the end
    ScanTables tables;
};

}  // namespace

bool WriteBanded(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                 const ScanScript& script, const jpeg_compress_struct& cinfo,
                 const std::array<int, fastdecode::kMaxComponents>& tableOfComponent, bool parallel,
                 std::vector<uint8_t>& out) {
    std::vector<Scan> scans(script.size());
    std::vector<std::pair<size_t, size_t>> work;  // (scan, band) of every band with rows
    for (size_t s = 0; s < script.size(); ++s) {
        Scan& scan = scans[s];
        scan.coder = std::make_unique<ScanCoder>(picture, masks, script[s], tableOfComponent);
        const int rows = scan.coder->Rows();
        const int bandRows =
            parallel ? std::max(1, (rows + kBandsPerScan - 1) / kBandsPerScan) : std::max(1, rows);
        for (int first = 0; first < rows; first += bandRows) {
            Band band;
            band.firstRow = first;
            band.rowCount = std::min(bandRows, rows - first);
            scan.bands.push_back(std::move(band));
            work.emplace_back(s, scan.bands.size() - 1);
        }
        scan.bands.emplace_back();  // the run left at the end
    }

    // Every band's symbols at once.
    if (!fastencode::ForEachBand(work.size(), parallel, [&](size_t i) {
            const auto [s, b] = work[i];
            Band& band = scans[s].bands[b];
            return scans[s].coder->CountBand(band.firstRow, band.rowCount, b == 0, band.count);
        }))
        return false;

    // The runs joined across the bands' edges, the tables and where each
    // band's bits start.
    for (Scan& scan : scans) {
        EobState state;
        Tally total;
        for (size_t b = 0; b + 1 < scan.bands.size(); ++b) {
            Band& band = scan.bands[b];
            band.before = state;
            scan.coder->JoinBand(band.count, state);
            total.Add(band.count.tally);
        }
        Band& end = scan.bands.back();
        end.before = state;
        scan.coder->CountEnd(state, end.count.tally);
        total.Add(end.count.tally);
        if (!MakeOptimalTables(total, TablesUsed(scan.coder->Info(), tableOfComponent),
                               scan.tables))
            return false;
        uint64_t position = 0;
        for (Band& band : scan.bands) {
            band.bits = CodedBits(band.count.tally, scan.tables.codes);
            band.emitted.startPhase = static_cast<int>(position % 8);
            position += band.bits;
            band.emitted.endPhase = static_cast<int>(position % 8);
        }
    }

    // Every band's bits at once, then the runs left at the ends.
    if (!fastencode::ForEachBand(work.size(), parallel, [&](size_t i) {
            const auto [s, b] = work[i];
            Band& band = scans[s].bands[b];
            return scans[s].coder->EmitBand(band.firstRow, band.rowCount, band.before,
                                            scans[s].tables.codes, band.emitted.startPhase,
                                            band.bits, band.emitted.bytes);
        }))
        return false;
    for (Scan& scan : scans) {
        Band& end = scan.bands.back();
        if (!scan.coder->EmitEnd(end.before, scan.tables.codes, end.emitted.startPhase, end.bits,
                                 end.emitted.bytes))
            return false;
    }

    std::vector<uint8_t> file;
    PutFrameHeader(cinfo, file);
    for (Scan& scan : scans) {
        PutScanHeader(cinfo, scan.coder->Info(), tableOfComponent, scan.tables, file);
        std::vector<fastencode::EmittedBand> emitted;
        emitted.reserve(scan.bands.size());
        for (Band& band : scan.bands)
            emitted.push_back(std::move(band.emitted));
        fastencode::AppendStuffedBands(emitted, file);
    }
    marker_writer::PutMarker(file, kEoiCode);
    out = std::move(file);
    return true;
}

}  // namespace korvane::progressive
