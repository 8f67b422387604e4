/*
 * Builds JPEG marker segments field by field at the end of a byte vector. A segment's 16-bit
 * length counts itself and the payload but not the two marker bytes, and it is worked out before
 * the payload is pushed, so a changed field needs a changed length. Callers choose the order of
 * the segments and keep values within their fields, since the casts keep only the low bits.
 */
#include "imaging/MarkerWriter.h"

#include "imaging/ZigzagOrder.h"
#include "jpegfile/Markers.h"

#include <algorithm>

namespace korvane::marker_writer {

using namespace jpeg_markers;

void PutMarker(std::vector<uint8_t>& out, uint8_t code) {
    out.push_back(kMarkerPrefix);
    out.push_back(code);
}

void Put16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutJfif(std::vector<uint8_t>& out, uint8_t majorVersion, uint8_t minorVersion,
             uint8_t densityUnit, unsigned xDensity, unsigned yDensity) {
    PutMarker(out, kApp0);
    // 2 for the length itself, 5 for the identifier with its zero, 2 for the version, 1 for the
    // unit, 4 for the densities and 2 for the thumbnail's size.
    Put16(out, 16);
    for (const char c : {'J', 'F', 'I', 'F', '\0'})
        out.push_back(static_cast<uint8_t>(c));
    out.push_back(majorVersion);
    out.push_back(minorVersion);
    out.push_back(densityUnit);
    Put16(out, xDensity);
    Put16(out, yDensity);
    out.push_back(0);  // no thumbnail
    out.push_back(0);
}

void PutAdobe(std::vector<uint8_t>& out, uint8_t transform) {
    PutMarker(out, kApp14);
    // 14 in all; unlike JFIF, the five letters have no closing zero.
    Put16(out, 2 + 5 + 2 + 2 + 2 + 1);
    for (const char c : {'A', 'd', 'o', 'b', 'e'})
        out.push_back(static_cast<uint8_t>(c));
    Put16(out, 100);  // version
    Put16(out, 0);    // flags
    Put16(out, 0);
    out.push_back(transform);
}

bool NeedsWideQuantTable(std::span<const uint16_t, 64> natural) {
    return std::any_of(natural.begin(), natural.end(), [](unsigned value) { return value > 255; });
}

void PutQuantTable(std::vector<uint8_t>& out, int index, std::span<const uint16_t, 64> natural) {
    // A single value above 255 widens all 64 entries, and the length goes from 67 to 131.
    const bool wide = NeedsWideQuantTable(natural);
    PutMarker(out, kDqt);
    Put16(out, wide ? 2 + 1 + 128 : 2 + 1 + 64);
    // Precision in the high four bits, table slot in the low ones: a wide table 1 gives 0x11.
    out.push_back(static_cast<uint8_t>(index | (wide ? 0x10 : 0)));
    for (const uint8_t position : kZigzagToNatural) {
        const unsigned value = natural[position];
        if (wide) out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    }
}

void PutHuffmanTable(std::vector<uint8_t>& out, int index, bool ac,
                     std::span<const uint8_t, 17> bits, const uint8_t* values) {
    // The symbol count is not passed in but is the sum of the code counts, and values must hold at
    // least that many bytes.
    int symbols = 0;
    for (int length = 1; length <= 16; ++length)
        symbols += bits[static_cast<size_t>(length)];
    PutMarker(out, kDht);
    Put16(out, static_cast<unsigned>(2 + 1 + 16 + symbols));
    // The high four bits tell AC from DC: table 1 is 0x11 as AC and 0x01 as DC.
    out.push_back(static_cast<uint8_t>(ac ? index | 0x10 : index));
    out.insert(out.end(), bits.begin() + 1, bits.end());
    out.insert(out.end(), values, values + symbols);
}

void PutFrame(std::vector<uint8_t>& out, uint8_t sofCode, unsigned width, unsigned height,
              std::span<const FrameComponentSpec> components) {
    PutMarker(out, sofCode);
    // Three components give 17: 8 fixed bytes and 3 for each.
    Put16(out, static_cast<unsigned>(8 + 3 * components.size()));
    out.push_back(8);
    // The format wants the height first, the reverse of the parameters.
    Put16(out, height);
    Put16(out, width);
    out.push_back(static_cast<uint8_t>(components.size()));
    for (const FrameComponentSpec& component : components) {
        out.push_back(static_cast<uint8_t>(component.id));
        // Sampling 2 by 1 is coded as 0x21, so each factor must fit in four bits.
        out.push_back(static_cast<uint8_t>((component.h << 4) | component.v));
        out.push_back(static_cast<uint8_t>(component.quantTable));
    }
}

void PutScan(std::vector<uint8_t>& out, std::span<const ScanComponentSpec> components, int ss,
             int se, int ah, int al) {
    PutMarker(out, kSos);
    Put16(out, static_cast<unsigned>(6 + 2 * components.size()));
    out.push_back(static_cast<uint8_t>(components.size()));
    for (const ScanComponentSpec& component : components) {
        out.push_back(static_cast<uint8_t>(component.id));
        out.push_back(static_cast<uint8_t>((component.dcTable << 4) | component.acTable));
    }
    out.push_back(static_cast<uint8_t>(ss));
    out.push_back(static_cast<uint8_t>(se));
    // Two four-bit fields again: ah 1 and al 0 give 0x10.
    out.push_back(static_cast<uint8_t>((ah << 4) | al));
}

}  // namespace korvane::marker_writer
