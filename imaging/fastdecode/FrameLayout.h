#pragma once

#include "imaging/BlockPool.h"
#include "imaging/ZigzagOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace korvane::fastdecode {

// What the markers of a JPEG file say, as far as the fast path handles it:
// 8-bit Huffman-coded frames (baseline, extended or progressive) with up to
// four components.

inline constexpr int kMaxComponents = 4;

struct HuffmanDefinition {
    std::array<uint8_t, 17> counts{};  // counts[n]: codes of n bits, n = 1..16
    std::array<uint8_t, 256> symbols{};
    bool defined = false;
};

struct QuantTable {
    std::array<uint16_t, 64> values{};  // natural order
    bool defined = false;
};

struct FrameComponent {
    int id = 0;
    int h = 1, v = 1;  // sampling factors
    int quantTable = 0;
    // The component's own size in blocks, and the size of its plane: whole
    // MCUs of the frame, as jpeg_read_coefficients allocates them.
    int widthInBlocks = 0, heightInBlocks = 0;
    int planeWidth = 0, planeHeight = 0;
};

struct Frame {
    int width = 0, height = 0;
    bool progressive = false;
    int maxH = 1, maxV = 1;
    int mcusWide = 0, mcusHigh = 0;
    std::vector<FrameComponent> components;
};

// The frame of a grey picture: one component, one block an MCU.
inline Frame GreyFrame(int width, int height, int componentId) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.mcusWide = (width + 7) / 8;
    frame.mcusHigh = (height + 7) / 8;
    FrameComponent component;
    component.id = componentId;
    component.widthInBlocks = component.planeWidth = frame.mcusWide;
    component.heightInBlocks = component.planeHeight = frame.mcusHigh;
    frame.components.push_back(component);
    return frame;
}

// One scan: its header, the Huffman tables in force at its SOS, and where its
// entropy-coded data lies in the file (from after the SOS segment to the
// marker that ends the scan, restart markers included).
struct Scan {
    std::vector<int> components;  // indices into Frame::components
    std::array<int, kMaxComponents> dcTable{}, acTable{};
    int ss = 0, se = 63, ah = 0, al = 0;
    int restartInterval = 0;
    std::array<HuffmanDefinition, 4> dcDefinitions, acDefinitions;
    size_t dataBegin = 0, dataEnd = 0;
};

// The colour space of the coded components as libjpeg infers it from the
// markers before the first scan (JFIF, Adobe, the component ids); Other for
// anything the fast path does not render (CMYK, an unknown Adobe transform).
enum class CodedColors { Grayscale, YCbCr, Rgb, Other };

struct Layout {
    Frame frame;
    CodedColors colors = CodedColors::Other;
    std::array<QuantTable, 4> quantTables;
    std::vector<Scan> scans;
};

// The coefficients of one component: planeWidth x planeHeight blocks of 64
// coefficients in zigzag order (libjpeg's JBLOCK holds them in natural
// order): a scan's band is then a run of neighbours, which the refinement
// scans find with one mask. Zeroed at the start, unless asked otherwise.
class CoefficientPlane {
public:
    // Not zeroed only for a decoder that writes every block whole.
    bool Allocate(int blocksWide, int blocksHigh, bool zeroed = true) {
        m_width = blocksWide;
        m_height = blocksHigh;
        const size_t count = static_cast<size_t>(blocksWide) * blocksHigh * 64;
        // From the block pool: within a run, an earlier file's pages.
        m_block = PooledBlock::Take((count ? count : 1) * sizeof(int16_t));
        if (m_block.empty()) return false;
        if (zeroed) std::memset(m_block.data(), 0, count * sizeof(int16_t));
        m_capacity = count;
        return true;
    }
    // The same on the block already held when it is large enough, zeroed
    // again: cheaper than fresh pages for a plane made again and again.
    bool Reuse(int blocksWide, int blocksHigh) {
        const size_t count = static_cast<size_t>(blocksWide) * blocksHigh * 64;
        if (m_block.empty() || count > m_capacity) return Allocate(blocksWide, blocksHigh);
        m_width = blocksWide;
        m_height = blocksHigh;
        std::memset(m_block.data(), 0, count * sizeof(int16_t));
        return true;
    }
    int16_t* Block(int row, int column) {
        return Coefficients() + (static_cast<size_t>(row) * m_width + column) * 64;
    }
    const int16_t* Block(int row, int column) const {
        return Coefficients() + (static_cast<size_t>(row) * m_width + column) * 64;
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int16_t* Coefficients() const { return reinterpret_cast<int16_t*>(m_block.data()); }

    PooledBlock m_block;
    int m_width = 0, m_height = 0;
    size_t m_capacity = 0;
};

struct CoefficientImage {
    std::vector<CoefficientPlane> planes;  // one per frame component
};

// The byte count of all planes of a frame.
uint64_t CoefficientImageBytes(const Frame& frame);

}  // namespace korvane::fastdecode
