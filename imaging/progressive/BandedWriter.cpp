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
    BandCount summary;
    EobState before;             // the run state the band starts from
    std::vector<uint8_t> bytes;  // from the band's first bit, the last byte filled with zeros
    uint64_t bits = 0;
};

struct Scan {
    std::unique_ptr<ScanCoder> coder;
    std::vector<Band> bands;  // the last one codes only the run left at the end
    ScanTables tables;
    uint64_t expectedBits = 0;  // the tally's under the tables
};

// The bands' bits one after the other; false unless they are the tally's.
bool JoinBits(const Scan& scan, fastencode::EmittedBand& joined) {
    size_t bytes = 0;
    for (const Band& band : scan.bands)
        bytes += band.bytes.size();
    joined.bytes.clear();
    joined.bytes.reserve(bytes + 1);
    uint64_t total = 0;
    for (const Band& band : scan.bands) {
        if (band.bits == 0) continue;
        const int phase = static_cast<int>(total % 8);
        const size_t at = joined.bytes.size();
        const size_t count = band.bytes.size();
        if (phase == 0) {
            joined.bytes.insert(joined.bytes.end(), band.bytes.begin(), band.bytes.end());
        } else {
            // The band's bits go on in the byte begun: each byte is split.
            joined.bytes.resize(at + count);
            uint8_t carry = joined.bytes[at - 1];
            for (size_t i = 0; i < count; ++i) {
                joined.bytes[at - 1 + i] = static_cast<uint8_t>(carry | (band.bytes[i] >> phase));
                carry = static_cast<uint8_t>(band.bytes[i] << (8 - phase));
            }
            joined.bytes[at - 1 + count] = carry;
        }
        total += band.bits;
        joined.bytes.resize(static_cast<size_t>((total + 7) / 8));
    }
    joined.startPhase = 0;
    joined.endPhase = static_cast<int>(total % 8);
    return total == scan.expectedBits;
}

}  // namespace

bool WriteBanded(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                 const ScanScript& script, const std::vector<Tally>& tallies,
                 const jpeg_compress_struct& cinfo,
                 const std::array<int, fastdecode::kMaxComponents>& tableOfComponent, bool parallel,
                 std::vector<uint8_t>& out) {
    if (tallies.size() != script.size()) return false;
    std::vector<Scan> scans(script.size());
    std::vector<std::pair<size_t, size_t>> work;  // (scan, band) of every band with rows
    for (size_t s = 0; s < script.size(); ++s) {
        Scan& scan = scans[s];
        scan.coder = std::make_unique<ScanCoder>(picture, masks, script[s], tableOfComponent);
        if (!MakeOptimalTables(tallies[s], TablesUsed(script[s], tableOfComponent), scan.tables))
            return false;
        scan.expectedBits = CodedBits(tallies[s], scan.tables.codes);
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

    // Where each band's runs start and end, at once.
    if (!fastencode::ForEachBand(work.size(), parallel, [&](size_t i) {
            const auto [s, b] = work[i];
            Band& band = scans[s].bands[b];
            return scans[s].coder->SummarizeBand(band.firstRow, band.rowCount, b == 0,
                                                 band.summary);
        }))
        return false;

    // The runs joined across the bands' edges.
    for (Scan& scan : scans) {
        EobState state;
        for (Band& band : scan.bands) {
            band.before = state;
            if (&band != &scan.bands.back()) scan.coder->JoinBand(band.summary, state);
        }
    }

    // Every band's bits at once, from its own first bit (a band takes about
    // its rows' share of the scan's bits; room for twice that), then the
    // runs left at the ends.
    if (!fastencode::ForEachBand(work.size(), parallel, [&](size_t i) {
            const auto [s, b] = work[i];
            Scan& scan = scans[s];
            Band& band = scan.bands[b];
            const uint64_t share = scan.expectedBits / 8 * static_cast<uint64_t>(band.rowCount) /
                                   static_cast<uint64_t>(scan.coder->Rows());
            return scan.coder->EmitBand(band.firstRow, band.rowCount, band.before,
                                        scan.tables.codes, static_cast<size_t>(2 * share + 1024),
                                        band.bytes, band.bits);
        }))
        return false;
    for (Scan& scan : scans) {
        Band& end = scan.bands.back();
        if (!scan.coder->EmitEnd(end.before, scan.tables.codes, end.bytes, end.bits)) return false;
    }

    std::vector<uint8_t> file;
    PutFrameHeader(cinfo, file);
    for (Scan& scan : scans) {
        PutScanHeader(cinfo, scan.coder->Info(), tableOfComponent, scan.tables, file);
        std::vector<fastencode::EmittedBand> joined(1);
        if (!JoinBits(scan, joined[0])) return false;
        scan.bands.clear();
        fastencode::AppendStuffedBands(joined, file);
    }
    marker_writer::PutMarker(file, kEoiCode);
    out = std::move(file);
    return true;
}

}  // namespace korvane::progressive
