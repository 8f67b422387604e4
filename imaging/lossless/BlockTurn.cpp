#include "imaging/lossless/BlockTurn.h"

#include "imaging/ZigzagOrder.h"

#include <array>
#include <utility>

namespace korvane::lossless {

namespace {

int CeilDiv(long long a, long long b) {
    return static_cast<int>((a + b - 1) / b);
}

// The pixels of one MCU: a single component's scan is not interleaved, so
// its MCU is one block whatever its sampling factors say.
int McuWidth(const fastdecode::Frame& frame) {
    return frame.components.size() == 1 ? 8 : 8 * frame.maxH;
}
int McuHeight(const fastdecode::Frame& frame) {
    return frame.components.size() == 1 ? 8 : 8 * frame.maxV;
}

bool SwapsAxes(UprightMove move) {
    return move == UprightMove::Transpose || move == UprightMove::Clockwise ||
           move == UprightMove::Transverse || move == UprightMove::CounterClockwise;
}

// Which edges of the source end up away from the right or the bottom.
bool MovesRightEdge(UprightMove move) {
    return move == UprightMove::MirrorHorizontal || move == UprightMove::HalfTurn ||
           move == UprightMove::Transverse || move == UprightMove::CounterClockwise;
}
bool MovesBottomEdge(UprightMove move) {
    return move == UprightMove::MirrorVertical || move == UprightMove::HalfTurn ||
           move == UprightMove::Transverse || move == UprightMove::Clockwise;
}

// The component sizes and plane sizes that follow from the frame's size and
// sampling, as a decoder computes them.
void Measure(fastdecode::Frame& frame) {
    frame.maxH = frame.maxV = 1;
    for (const fastdecode::FrameComponent& component : frame.components) {
        frame.maxH = std::max(frame.maxH, component.h);
        frame.maxV = std::max(frame.maxV, component.v);
    }
    frame.mcusWide = CeilDiv(frame.width, 8LL * frame.maxH);
    frame.mcusHigh = CeilDiv(frame.height, 8LL * frame.maxV);
    for (fastdecode::FrameComponent& component : frame.components) {
        component.widthInBlocks =
            CeilDiv(static_cast<long long>(frame.width) * component.h, 8LL * frame.maxH);
        component.heightInBlocks =
            CeilDiv(static_cast<long long>(frame.height) * component.v, 8LL * frame.maxV);
        component.planeWidth = frame.mcusWide * component.h;
        component.planeHeight = frame.mcusHigh * component.v;
    }
}

// For each zigzag position of the turned block: the zigzag position of the
// source coefficient it takes, and whether its sign flips. A mirror
// left-right flips the sign of the odd horizontal frequencies, top-bottom of
// the odd vertical ones; a transpose swaps the two frequencies.
struct CoefficientMap {
    std::array<uint8_t, 64> from{};
    std::array<int8_t, 64> sign{};
};

CoefficientMap MapFor(UprightMove move) {
    bool transpose = SwapsAxes(move);
    bool mirrorX = false;  // in the turned block, after any transpose
    bool mirrorY = false;
    switch (move) {
        case UprightMove::MirrorHorizontal:
            mirrorX = true;
            break;
        case UprightMove::MirrorVertical:
            mirrorY = true;
            break;
        case UprightMove::HalfTurn:
        case UprightMove::Transverse:
            mirrorX = mirrorY = true;
            break;
        case UprightMove::Clockwise:
            mirrorX = true;
            break;
        case UprightMove::CounterClockwise:
            mirrorY = true;
            break;
        case UprightMove::None:
        case UprightMove::Transpose:
            break;
    }
    CoefficientMap map;
    for (int k = 0; k < 64; ++k) {
        const int natural = kZigzagToNatural[k];
        const int v = natural / 8;  // vertical frequency in the turned block
        const int u = natural % 8;
        const int source = transpose ? u * 8 + v : natural;
        map.from[k] = kNaturalToZigzag[source];
        const bool flips = ((mirrorX && (u & 1)) != 0) != ((mirrorY && (v & 1)) != 0);
        map.sign[k] = flips ? -1 : 1;
    }
    return map;
}

// Where the turned block (row, column) comes from in a source plane whose
// real blocks are columns x rows.
std::pair<int, int> SourceBlock(UprightMove move, int row, int column, int columns, int rows) {
    switch (move) {
        case UprightMove::MirrorHorizontal:
            return {row, columns - 1 - column};
        case UprightMove::MirrorVertical:
            return {rows - 1 - row, column};
        case UprightMove::HalfTurn:
            return {rows - 1 - row, columns - 1 - column};
        case UprightMove::Transpose:
            return {column, row};
        case UprightMove::Clockwise:
            return {rows - 1 - column, row};
        case UprightMove::CounterClockwise:
            return {column, columns - 1 - row};
        case UprightMove::Transverse:
            return {rows - 1 - column, columns - 1 - row};
        case UprightMove::None:
            break;
    }
    return {row, column};
}

}  // namespace

bool TurnsExactly(const fastdecode::Frame& frame, UprightMove move) {
    return (!MovesRightEdge(move) || frame.width % McuWidth(frame) == 0) &&
           (!MovesBottomEdge(move) || frame.height % McuHeight(frame) == 0);
}

bool TrimForTurn(CoefficientPicture& picture, UprightMove move) {
    fastdecode::Frame trimmed = picture.frame;
    if (MovesRightEdge(move)) trimmed.width -= trimmed.width % McuWidth(trimmed);
    if (MovesBottomEdge(move)) trimmed.height -= trimmed.height % McuHeight(trimmed);
    if (trimmed.width == 0 || trimmed.height == 0) return false;
    // The blocks stay where they are: the planes are only read less far.
    std::vector<std::pair<int, int>> planeSizes;
    for (const fastdecode::FrameComponent& component : trimmed.components)
        planeSizes.emplace_back(component.planeWidth, component.planeHeight);
    Measure(trimmed);
    for (size_t c = 0; c < trimmed.components.size(); ++c) {
        trimmed.components[c].planeWidth = planeSizes[c].first;
        trimmed.components[c].planeHeight = planeSizes[c].second;
    }
    picture.frame = std::move(trimmed);
    return true;
}

bool TurnBlocks(const CoefficientPicture& source, UprightMove move, CoefficientPicture& turned) {
    turned.frame = source.frame;
    turned.quantTables = source.quantTables;
    turned.colorSpace = source.colorSpace;
    fastdecode::Frame& frame = turned.frame;
    if (SwapsAxes(move)) {
        std::swap(frame.width, frame.height);
        for (fastdecode::FrameComponent& component : frame.components)
            std::swap(component.h, component.v);
        // Each coefficient keeps its step: the tables are transposed with
        // the blocks.
        for (size_t t = 0; t < turned.quantTables.size(); ++t)
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    turned.quantTables[t].values[v * 8 + u] =
                        source.quantTables[t].values[u * 8 + v];
    }
    Measure(frame);
    const CoefficientMap map = MapFor(move);
    turned.image.planes.clear();
    turned.image.planes.resize(frame.components.size());
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const fastdecode::FrameComponent& to = frame.components[c];
        const fastdecode::FrameComponent& from = source.frame.components[c];
        const fastdecode::CoefficientPlane& in = source.image.planes[c];
        fastdecode::CoefficientPlane& out = turned.image.planes[c];
        if (!out.Allocate(to.planeWidth, to.planeHeight)) return false;
        for (int row = 0; row < to.heightInBlocks; ++row)
            for (int column = 0; column < to.widthInBlocks; ++column) {
                const auto [sourceRow, sourceColumn] =
                    SourceBlock(move, row, column, from.widthInBlocks, from.heightInBlocks);
                const int16_t* block = in.Block(sourceRow, sourceColumn);
                int16_t* target = out.Block(row, column);
                for (int k = 0; k < 64; ++k)
                    target[k] = static_cast<int16_t>(map.sign[k] * block[map.from[k]]);
            }
    }
    return true;
}

TurnResult TurnPicture(CoefficientPicture& picture, UprightMove move, bool trim) {
    if (move == UprightMove::None) return TurnResult::Turned;
    bool trimmed = false;
    if (!TurnsExactly(picture.frame, move)) {
        if (!trim || !TrimForTurn(picture, move)) return TurnResult::LeftAsIs;
        trimmed = true;
    }
    CoefficientPicture turned;
    if (!TurnBlocks(picture, move, turned)) return TurnResult::OutOfMemory;
    picture = std::move(turned);
    return trimmed ? TurnResult::TrimmedTurned : TurnResult::Turned;
}

}  // namespace korvane::lossless
