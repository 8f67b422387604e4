#include "imaging/fastencode/StreamWriter.h"

#include "imaging/ZigzagOrder.h"
#include "jpegfile/Markers.h"

#include <cstring>

namespace korvane::fastencode {

using namespace jpeg_markers;

void PutMarker(std::vector<uint8_t>& out, uint8_t marker) {
    out.push_back(0xFF);
    out.push_back(marker);
}

void Put16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutJfif(const jpeg_compress_struct& cinfo, std::vector<uint8_t>& out) {
    PutMarker(out, kApp0);
    Put16(out, 16);
    for (const char c : {'J', 'F', 'I', 'F', '\0'})
        out.push_back(static_cast<uint8_t>(c));
    out.push_back(cinfo.JFIF_major_version);
    out.push_back(cinfo.JFIF_minor_version);
    out.push_back(cinfo.density_unit);
    Put16(out, cinfo.X_density);
    Put16(out, cinfo.Y_density);
    out.push_back(0);  // no thumbnail
    out.push_back(0);
}

namespace {

bool PutQuantTable(const JQUANT_TBL& table, int index, std::vector<uint8_t>& out) {
    PutMarker(out, kDqt);
    Put16(out, 2 + 1 + 64);
    out.push_back(static_cast<uint8_t>(index));  // 8-bit values
    for (const uint8_t natural : kZigzagToNatural) {
        const unsigned value = table.quantval[natural];
        if (value > 255) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace

void PutHuffmanTable(const HuffmanDefinition& definition, int index, bool ac,
                     std::vector<uint8_t>& out) {
    int symbols = 0;
    for (int length = 1; length <= 16; ++length)
        symbols += definition.bits[length];
    PutMarker(out, kDht);
    Put16(out, static_cast<unsigned>(2 + 1 + 16 + symbols));
    out.push_back(static_cast<uint8_t>(ac ? index | 0x10 : index));
    out.insert(out.end(), definition.bits.begin() + 1, definition.bits.end());
    out.insert(out.end(), definition.values.begin(), definition.values.begin() + symbols);
}

void PutStartOfFrame(const jpeg_compress_struct& cinfo, uint8_t marker, std::vector<uint8_t>& out) {
    PutMarker(out, marker);
    Put16(out, static_cast<unsigned>(8 + 3 * cinfo.num_components));
    out.push_back(8);
    Put16(out, cinfo.image_height);
    Put16(out, cinfo.image_width);
    out.push_back(static_cast<uint8_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        out.push_back(static_cast<uint8_t>(component.component_id));
        out.push_back(
            static_cast<uint8_t>((component.h_samp_factor << 4) | component.v_samp_factor));
        out.push_back(static_cast<uint8_t>(component.quant_tbl_no));
    }
}

bool AppendHeader(const jpeg_compress_struct& cinfo, const ScanTables& tables,
                  std::vector<uint8_t>& out) {
    PutMarker(out, kSoiCode);
    if (cinfo.write_JFIF_header) PutJfif(cinfo, out);
    // Each table once, where the first component that uses it asks for it.
    bool quantSent[NUM_QUANT_TBLS] = {};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int index = cinfo.comp_info[c].quant_tbl_no;
        if (quantSent[index]) continue;
        quantSent[index] = true;
        if (!PutQuantTable(*cinfo.quant_tbl_ptrs[index], index, out)) return false;
    }
    PutStartOfFrame(cinfo, kSof0, out);
    bool dcSent[kHuffmanTables] = {}, acSent[kHuffmanTables] = {};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        if (!dcSent[component.dc_tbl_no]) {
            dcSent[component.dc_tbl_no] = true;
            PutHuffmanTable(tables.dc[component.dc_tbl_no], component.dc_tbl_no, false, out);
        }
        if (!acSent[component.ac_tbl_no]) {
            acSent[component.ac_tbl_no] = true;
            PutHuffmanTable(tables.ac[component.ac_tbl_no], component.ac_tbl_no, true, out);
        }
    }
    PutMarker(out, kSos);
    Put16(out, static_cast<unsigned>(6 + 2 * cinfo.num_components));
    out.push_back(static_cast<uint8_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        out.push_back(static_cast<uint8_t>(component.component_id));
        out.push_back(static_cast<uint8_t>((component.dc_tbl_no << 4) | component.ac_tbl_no));
    }
    out.push_back(0);  // spectral selection 0..63
    out.push_back(63);
    out.push_back(0);  // no successive approximation
    return true;
}

void AppendStuffedBands(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out) {
    size_t total = 0;
    for (const EmittedBand& band : bands)
        total += band.bytes.size();
    out.reserve(out.size() + total + total / 128 + 16);
    // Copies bytes, a zero after each 0xFF.
    const auto stuffed = [&out](const uint8_t* from, size_t count) {
        const uint8_t* end = from + count;
        while (from < end) {
            const auto* mark = static_cast<const uint8_t*>(std::memchr(from, 0xFF, end - from));
            const uint8_t* until = mark ? mark + 1 : end;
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
        if (band.startPhase != 0) first |= shared;
        const size_t count = band.bytes.size();
        const size_t whole = band.endPhase != 0 ? count - 1 : count;  // bytes complete here
        if (whole == 0) {
            shared = first;
        } else {
            stuffed(&first, 1);
            stuffed(band.bytes.data() + 1, whole - 1);
            if (whole < count) shared = band.bytes[count - 1];
        }
        phase = band.endPhase;
    }
    if (phase != 0) {
        const uint8_t last = static_cast<uint8_t>(shared | (0xFF >> phase));
        stuffed(&last, 1);
    }
}

void AppendScanData(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out) {
    AppendStuffedBands(bands, out);
    PutMarker(out, kEoiCode);
}

}  // namespace korvane::fastencode
