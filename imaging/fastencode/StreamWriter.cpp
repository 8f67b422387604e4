/*
 * Builds the JPEG stream around the entropy-coded bands: first the header segments, taken from
 * libjpeg's compressor state and the Huffman tables, then the scan data and the end marker. The
 * byte layout of each segment is left to marker_writer, and everything is appended to out, so the
 * header has to be written before the bands. The bands arrive as separate bit strings that may
 * meet in the middle of a byte; they are joined and byte-stuffed in one pass, in band order.
 */
#include "imaging/fastencode/StreamWriter.h"

#include "imaging/MarkerWriter.h"
#include "jpegfile/Markers.h"

#include <array>
#include <cstring>
#include <span>

namespace korvane::fastencode {

using namespace jpeg_markers;

void PutJfif(const jpeg_compress_struct& cinfo, std::vector<uint8_t>& out) {
    marker_writer::PutJfif(out, cinfo.JFIF_major_version, cinfo.JFIF_minor_version,
                           cinfo.density_unit, cinfo.X_density, cinfo.Y_density);
}

void PutHuffmanTable(const HuffmanDefinition& definition, int index, bool ac,
                     std::vector<uint8_t>& out) {
    marker_writer::PutHuffmanTable(out, index, ac, definition.bits, definition.values.data());
}

void PutStartOfFrame(const jpeg_compress_struct& cinfo, uint8_t marker, std::vector<uint8_t>& out) {
    std::array<marker_writer::FrameComponentSpec, MAX_COMPONENTS> components;
    const auto count = static_cast<size_t>(cinfo.num_components);
    for (size_t c = 0; c < count; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        components[c] = {component.component_id, component.h_samp_factor, component.v_samp_factor,
                         component.quant_tbl_no};
    }
    // Only the first count entries were filled in, so the span stops there.
    marker_writer::PutFrame(out, marker, cinfo.image_width, cinfo.image_height,
                            std::span(components.data(), count));
}

// On false, out already holds the segments written up to that point, so the caller has to discard
// it.
bool AppendHeader(const jpeg_compress_struct& cinfo, const ScanTables& tables,
                  std::vector<uint8_t>& out) {
    marker_writer::PutMarker(out, kSoiCode);
    if (cinfo.write_JFIF_header) PutJfif(cinfo, out);
    // Each table once, where the first component that uses it asks for it.
    bool quantSent[NUM_QUANT_TBLS] = {};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int index = cinfo.comp_info[c].quant_tbl_no;
        // When components 1 and 2 both name table 1, the second of them adds no segment.
        if (quantSent[index]) continue;
        quantSent[index] = true;
        const std::span<const uint16_t, 64> values(cinfo.quant_tbl_ptrs[index]->quantval);
        // A baseline header holds 8-bit values only.
        if (marker_writer::NeedsWideQuantTable(values)) return false;
        marker_writer::PutQuantTable(out, index, values);
    }
    PutStartOfFrame(cinfo, kSof0, out);
    // DC and AC tables are numbered separately, so table 0 of each kind is sent in its own right.
    bool dcSent[kHuffmanTables] = {}, acSent[kHuffmanTables] = {};
    std::array<marker_writer::ScanComponentSpec, MAX_COMPONENTS> scan;
    const auto count = static_cast<size_t>(cinfo.num_components);
    for (size_t c = 0; c < count; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        if (!dcSent[component.dc_tbl_no]) {
            dcSent[component.dc_tbl_no] = true;
            PutHuffmanTable(tables.dc[component.dc_tbl_no], component.dc_tbl_no, false, out);
        }
        if (!acSent[component.ac_tbl_no]) {
            acSent[component.ac_tbl_no] = true;
            PutHuffmanTable(tables.ac[component.ac_tbl_no], component.ac_tbl_no, true, out);
        }
        scan[c] = {component.component_id, component.dc_tbl_no, component.ac_tbl_no};
    }
    // One scan of every coefficient, no successive approximation.
    marker_writer::PutScan(out, std::span(scan.data(), count), 0, 63, 0, 0);
    return true;
}

void AppendStuffedBands(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out) {
    size_t total = 0;
    for (const EmittedBand& band : bands)
        total += band.bytes.size();
    // Leaves room for one stuffed zero in 128 bytes; data with more 0xFF bytes than that still
    // fits, as the vector grows.
    out.reserve(out.size() + total + total / 128 + 16);
    // Copies bytes, a zero after each 0xFF.
    const auto stuffed = [&out](const uint8_t* from, size_t count) {
        const uint8_t* end = from + count;
        while (from < end) {
            const auto* mark = static_cast<const uint8_t*>(std::memchr(from, 0xFF, end - from));
            const uint8_t* until = mark ? mark + 1 : end;
            // The run includes the 0xFF itself, so the zero pushed next lands right behind it.
            // Without a mark the run reaches the end and the loop stops.
            out.insert(out.end(), from, until);
            if (mark) out.push_back(0);
            from = until;
        }
    };
    uint8_t shared = 0;  // the last byte so far, while bits of it are to come
    int phase = 0;
    for (const EmittedBand& band : bands) {
        if (band.bytes.empty()) continue;
        uint8_t first = band.bytes[0];
        // EmitBand leaves the bits that aren't the band's own as zeros, so OR joins the two
        // halves: 0xA0 (three bits) and 0x16 (five bits) give 0xB6. This needs startPhase to equal
        // the endPhase of the last band that had bytes.
        if (band.startPhase != 0) first |= shared;
        const size_t count = band.bytes.size();
        const size_t whole = band.endPhase != 0 ? count - 1 : count;  // bytes complete here
        if (whole == 0) {
            // The band ends inside its first byte, so the merged byte waits for the next band.
            // endPhase therefore counts from the top of the byte, earlier bands' bits included: 3
            // bits from phase 2 end at 5.
            shared = first;
        } else {
            // Stuffed only after the merge, which can itself make a 0xFF, as 0xE0 | 0x1F does.
            stuffed(&first, 1);
            stuffed(band.bytes.data() + 1, whole - 1);
            if (whole < count) shared = band.bytes[count - 1];
        }
        phase = band.endPhase;
    }
    if (phase != 0) {
        // At phase 3, 0xFF >> 3 = 0x1F sets the five unused low bits. The filled byte can turn out
        // as 0xFF, so it goes through the stuffing too.
        const uint8_t last = static_cast<uint8_t>(shared | (0xFF >> phase));
        stuffed(&last, 1);
    }
}

void AppendScanData(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out) {
    AppendStuffedBands(bands, out);
    marker_writer::PutMarker(out, kEoiCode);
}

}  // namespace korvane::fastencode
