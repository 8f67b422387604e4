/*
 * Walks the marker segments of a JPEG held in memory and fills a Layout with quantization tables,
 * frame geometry and, for each scan, its parameters, Huffman tables and the byte range of its
 * coded data, which is located but not decoded. ParseStream moves one Reader from SOI to EOI and
 * hands table, frame and scan segments to helpers together with the segment's end offset. Huffman
 * tables and the restart interval are running state, copied into a scan when its header is
 * reached, so the order of segments matters. Input outside the accepted subset ends the parse with
 * false instead of being repaired.
 */
#include "imaging/fastdecode/StreamParser.h"

#include "jpegfile/Markers.h"

#include <algorithm>
#include <cstring>

namespace korvane::fastdecode {

using namespace jpeg_markers;

namespace {

// Byte and Word do no bounds check, so callers must compare against Has or the segment's end
// first.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    size_t Position() const { return m_pos; }
    void Seek(size_t pos) { m_pos = pos; }
    // Subtracting avoids the overflow that m_pos + count could have, but relies on m_pos never
    // passing m_size; otherwise the unsigned difference would wrap to a huge value.
    bool Has(size_t count) const { return m_size - m_pos >= count; }
    int Byte() { return m_data[m_pos++]; }
    // Big-endian, as JPEG stores its 16-bit fields: bytes 0x01 0x2C give 300.
    int Word() {
        const int high = m_data[m_pos];
        const int low = m_data[m_pos + 1];
        m_pos += 2;
        return high << 8 | low;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The next marker code, where one must start now: fill bytes 0xFF are
// allowed before it, anything else is what libjpeg warns about.
int NextMarker(Reader& in) {
    if (!in.Has(2) || in.Byte() != 0xFF) return -1;
    int code = in.Byte();
    while (code == 0xFF) {
        if (!in.Has(1)) return -1;
        code = in.Byte();
    }
    // 0xFF 0x00 is a stuffed data byte, not a marker, so it counts as a failure here.
    return code == 0 ? -1 : code;
}

// One segment may carry several tables back to back. With 8-bit values each takes 1 + 64 bytes, so
// a body of 130 bytes holds two. A repeated id overwrites the earlier table.
bool ReadQuantTables(Reader& in, size_t end, Layout& layout) {
    while (in.Position() < end) {
        const int tableByte = in.Byte();
        const int precision = tableByte >> 4;
        const int id = tableByte & 15;
        if (id > 3 || precision > 1) return false;
        const size_t bytes = precision ? 128 : 64;
        if (end - in.Position() < bytes) return false;
        QuantTable& table = layout.quantTables[id];
        // DQT lists the values in zigzag order.
        for (int k = 0; k < 64; ++k)
            table.values[kZigzagToNatural[k]] =
                static_cast<uint16_t>(precision ? in.Word() : in.Byte());
        table.defined = true;
    }
    return in.Position() == end;
}

bool ReadHuffmanTables(Reader& in, size_t end, std::array<HuffmanDefinition, 4>& dc,
                       std::array<HuffmanDefinition, 4>& ac) {
    while (in.Position() < end) {
        // 17 bytes are the class and id byte plus the 16 code length counts.
        if (end - in.Position() < 17) return false;
        const int tableByte = in.Byte();
        const int tableClass = tableByte >> 4;
        const int id = tableByte & 15;
        if (tableClass > 1 || id > 3) return false;
        HuffmanDefinition& table = tableClass ? ac[id] : dc[id];
        // Clears what an earlier definition of this id left, as a shorter table would otherwise
        // keep old symbols at its end. Scans already stored hold their own copies and are not
        // affected.
        table = HuffmanDefinition{};
        int total = 0;
        for (int length = 1; length <= 16; ++length) {
            table.counts[length] = static_cast<uint8_t>(in.Byte());
            total += table.counts[length];
        }
        // Sixteen counts of up to 255 can add up to 4080, so the sum is checked before it bounds
        // the writes to symbols.
        if (total > 256 || end - in.Position() < static_cast<size_t>(total)) return false;
        for (int i = 0; i < total; ++i)
            table.symbols[i] = static_cast<uint8_t>(in.Byte());
        table.defined = true;
    }
    return in.Position() == end;
}

// Rounds up for a >= 0 and b > 0: 17 pixels in units of 16 give (17 + 15) / 16 = 2.
int CeilDiv(long long a, long long b) {
    return static_cast<int>((a + b - 1) / b);
}

// Example: 100x50 with luma sampled 2x2 and chroma 1x1 has 16-pixel MCUs, so 7 by 4 of them. Luma
// is 13 by 7 blocks in a plane of 14 by 8; each chroma component is 7 by 4 in both.
bool ReadFrame(Reader& in, size_t end, int marker, Layout& layout) {
    if (end - in.Position() < 6) return false;
    Frame& frame = layout.frame;
    const int precision = in.Byte();
    frame.height = in.Word();
    frame.width = in.Word();
    const int count = in.Byte();
    // A height of 0 would leave the line count to a later DNL marker, which ParseStream does not
    // accept.
    if (precision != 8 || frame.width == 0 || frame.height == 0 || count < 1 ||
        count > kMaxComponents || end - in.Position() != static_cast<size_t>(count) * 3)
        return false;
    frame.progressive = marker == kSof2;
    frame.components.resize(count);
    for (FrameComponent& component : frame.components) {
        component.id = in.Byte();
        const int sampling = in.Byte();
        component.h = sampling >> 4;
        component.v = sampling & 15;
        component.quantTable = in.Byte();
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 ||
            component.quantTable > 3)
            return false;
        frame.maxH = std::max(frame.maxH, component.h);
        frame.maxV = std::max(frame.maxV, component.v);
    }
    // Scan headers name components by id, so a duplicate would make the lookup in ReadScanHeader
    // ambiguous.
    for (size_t i = 0; i < frame.components.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (frame.components[i].id == frame.components[j].id) return false;
    frame.mcusWide = CeilDiv(frame.width, 8LL * frame.maxH);
    frame.mcusHigh = CeilDiv(frame.height, 8LL * frame.maxV);
    // Needs a second pass, because maxH and maxV are final only after the last component has been
    // read.
    for (FrameComponent& component : frame.components) {
        component.widthInBlocks =
            CeilDiv(static_cast<long long>(frame.width) * component.h, 8LL * frame.maxH);
        component.heightInBlocks =
            CeilDiv(static_cast<long long>(frame.height) * component.v, 8LL * frame.maxV);
        // The plane is rounded up to whole MCUs, since interleaved scans also code the padding
        // blocks at the right and bottom edges; widthInBlocks and heightInBlocks leave those out.
        component.planeWidth = frame.mcusWide * component.h;
        component.planeHeight = frame.mcusHigh * component.v;
    }
    return true;
}

// On failure scan may be partly filled; the caller then drops it.
bool ReadScanHeader(Reader& in, size_t end, const Layout& layout, Scan& scan) {
    if (end - in.Position() < 1) return false;
    const int count = in.Byte();
    if (count < 1 || count > kMaxComponents || end - in.Position() != count * 2u + 3) return false;
    const Frame& frame = layout.frame;
    int blocksInMcu = 0;
    for (int i = 0; i < count; ++i) {
        const int id = in.Byte();
        const int tables = in.Byte();
        int index = -1;
        for (size_t c = 0; c < frame.components.size(); ++c)
            if (frame.components[c].id == id) index = static_cast<int>(c);
        // In the frame's order, as the standard asks: libjpeg refuses some
        // other orders and takes others.
        if (index < 0 || (!scan.components.empty() && index <= scan.components.back()))
            return false;
        scan.components.push_back(index);
        scan.dcTable[i] = tables >> 4;
        scan.acTable[i] = tables & 15;
        if (scan.dcTable[i] > 3 || scan.acTable[i] > 3) return false;
        blocksInMcu += frame.components[index].h * frame.components[index].v;
    }
    scan.ss = in.Byte();
    scan.se = in.Byte();
    const int approximation = in.Byte();
    scan.ah = approximation >> 4;
    scan.al = approximation & 15;
    // The limit of 10 blocks applies to interleaved MCUs; 2x2 luma with two 1x1 chroma components
    // makes 4 + 1 + 1 = 6. A scan of one component has single-block MCUs whatever its sampling
    // factors.
    if (count > 1 && blocksInMcu > 10) return false;
    if (!frame.progressive) return scan.ss == 0 && scan.se == 63 && scan.ah == 0 && scan.al == 0;
    // libjpeg's own checks of a progressive scan.
    if (scan.ss == 0) {
        // In progressive mode DC and AC coefficients never share a scan, and an AC band belongs to
        // one component.
        if (scan.se != 0) return false;
    } else {
        if (scan.se < scan.ss || scan.se > 63 || count != 1) return false;
    }
    // A refinement scan adds exactly one bit: ah = 2 requires al = 1. With ah = 0 it is a first
    // pass, and al may be anything up to 13.
    if (scan.ah != 0 && scan.al != scan.ah - 1) return false;
    return scan.al <= 13;
}

// The scan's tables must be there; an AC table only for AC scans, a DC
// table only for first DC scans.
bool ScanTablesDefined(const Frame& frame, const Scan& scan) {
    // A DC refinement scan needs neither kind of table, because its correction bits are stored
    // without Huffman codes.
    const bool needsDc = !frame.progressive || (scan.ss == 0 && scan.ah == 0);
    const bool needsAc = !frame.progressive || scan.ss > 0;
    for (size_t i = 0; i < scan.components.size(); ++i) {
        if (needsDc && !scan.dcDefinitions[scan.dcTable[i]].defined) return false;
        if (needsAc && !scan.acDefinitions[scan.acTable[i]].defined) return false;
    }
    return true;
}

// The end of the entropy-coded data that starts at begin: the first marker
// other than a restart marker. Returns the offset of its first 0xFF.
size_t EndOfEntropyData(const unsigned char* data, size_t size, size_t begin) {
    // Example: in 12 FF 00 34 FF D0 56 FF FF D9 the search passes the stuffed byte at 1 and the
    // restart marker at 4, then returns 7, the first fill byte before EOI.
    size_t pos = begin;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, 0xFF, size - pos);
        if (!hit) return size;
        const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF)
            ++next;
        // The data ends in a run of 0xFF without a code; NextMarker then fails at this offset, so
        // the parse does too.
        if (next >= size) return at;
        const unsigned char code = data[next];
        if (code != 0 && (code < kRst0 || code > kRst7)) return at;
        pos = next + 1;
    }
    return size;
}

// The markers libjpeg reads the colour space from, as it reads them: only
// the first bytes of a segment, only before the first scan.
struct ColourMarkers {
    bool jfif = false;
    bool adobe = false;
    int adobeTransform = 0;

    void Examine(int marker, const unsigned char* body, size_t length) {
        // Comparing five bytes includes the zero that ends "JFIF"; "Adobe" below has five letters
        // and is compared without one.
        if (marker == 0xE0 && length >= 14 && std::memcmp(body, "JFIF", 5) == 0) jfif = true;
        if (marker == 0xEE && length >= 12 && std::memcmp(body, "Adobe", 5) == 0) {
            adobe = true;
            adobeTransform = body[11];
        }
    }

    // JFIF outranks Adobe, and component ids count only when neither marker was seen.
    CodedColors Decide(const Frame& frame) const {
        if (frame.components.size() == 1) return CodedColors::Grayscale;
        if (frame.components.size() != 3) return CodedColors::Other;
        if (jfif) return CodedColors::YCbCr;
        if (adobe) {
            // libjpeg warns about any other transform.
            if (adobeTransform == 0) return CodedColors::Rgb;
            return adobeTransform == 1 ? CodedColors::YCbCr : CodedColors::Other;
        }
        const auto& c = frame.components;
        if (c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B') return CodedColors::Rgb;
        return CodedColors::YCbCr;  // ids 1, 2, 3 or unknown ones alike
    }
};

}  // namespace

// Counts whole planes, padding included, at 64 coefficients of two bytes. The 100x50 example has
// 112 + 28 + 28 = 168 blocks, or 21504 bytes. The 64-bit cast matters: a plane of 8192 by 8192
// blocks needs 2^33 bytes.
uint64_t CoefficientImageBytes(const Frame& frame) {
    uint64_t bytes = 0;
    for (const FrameComponent& component : frame.components)
        bytes += static_cast<uint64_t>(component.planeWidth) * component.planeHeight * 64 * 2;
    return bytes;
}

// Resets layout first, and its contents are complete only when the result is true.
bool ParseStream(const unsigned char* data, size_t size, Layout& layout) {
    layout = Layout{};
    Reader in(data, size);
    if (!in.Has(2) || in.Byte() != kMarkerPrefix || in.Byte() != kSoiCode) return false;
    // The tables currently in force; they carry over from scan to scan until a DHT segment
    // replaces them.
    std::array<HuffmanDefinition, 4> dc, ac;
    int restartInterval = 0;
    bool haveFrame = false;
    ColourMarkers colourMarkers;
    for (;;) {
        const int marker = NextMarker(in);
        if (marker < 0) return false;
        if (marker == kEoiCode) {
            if (!haveFrame || layout.scans.empty()) return false;
            // Checked at the end because a DQT segment may come after the frame header that refers
            // to it.
            for (const FrameComponent& component : layout.frame.components)
                if (!layout.quantTables[component.quantTable].defined) return false;
            return true;
        }
        if (!in.Has(2)) return false;
        const int length = in.Word();
        // The length includes its own two bytes, so a value below 2 would wrap in the subtraction.
        if (length < 2 || !in.Has(static_cast<size_t>(length) - 2)) return false;
        const size_t end = in.Position() + static_cast<size_t>(length) - 2;
        bool ok = true;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            if (layout.scans.empty())
                colourMarkers.Examine(marker, data + in.Position(), end - in.Position());
            in.Seek(end);
        } else if (marker == kDqt) {
            // Refusing tables after the first scan lets one set in the layout hold for the whole
            // image.
            ok = layout.scans.empty() && ReadQuantTables(in, end, layout);
        } else if (marker == kDht) {
            ok = ReadHuffmanTables(in, end, dc, ac);
        } else if (marker == kDri) {
            ok = length == 4;
            if (ok) restartInterval = in.Word();
        } else if (marker == kSof0 || marker == kSof1 || marker == kSof2) {
            ok = !haveFrame && ReadFrame(in, end, marker, layout);
            haveFrame = true;
        } else if (marker == kSos) {
            Scan scan;
            ok = haveFrame && ReadScanHeader(in, end, layout, scan);
            if (ok) {
                if (layout.scans.empty()) layout.colors = colourMarkers.Decide(layout.frame);
                scan.restartInterval = restartInterval;
                // Copies, since a later DHT may redefine the same ids for the next scan. They must
                // be in place before ScanTablesDefined looks them up.
                scan.dcDefinitions = dc;
                scan.acDefinitions = ac;
                if (!ScanTablesDefined(layout.frame, scan)) return false;
                scan.dataBegin = end;
                // The range still contains stuffed zero bytes and restart markers.
                scan.dataEnd = EndOfEntropyData(data, size, end);
                // Lands on the 0xFF of the next marker, where NextMarker expects to start.
                in.Seek(scan.dataEnd);
                layout.scans.push_back(std::move(scan));
                continue;
            }
        } else {
            return false;  // arithmetic coding, lossless, DNL, a second SOI, ...
        }
        if (!ok) return false;
    }
}

}  // namespace korvane::fastdecode
