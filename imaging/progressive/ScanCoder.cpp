/*
 * Turns the blocks of one scan into Huffman symbols and extra bits, tallied or written as the sink
 * passed to the shared coding templates decides. Rows are coded in bands that need not wait for
 * each other: DC predictions are read back from the picture, while an AC band notes the blocks
 * before its first symbol and the end-of-block run it leaves. JoinBand, called for the bands in
 * order, carries that run from one to the next, and CountEnd or EmitEnd codes what remains after
 * the last. EmitBand needs the run state that holds just before its band.
 */
#include "imaging/progressive/ScanCoder.h"

#include "imaging/fastencode/BitWriter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace korvane::progressive {

// The run state while blocks are coded: the run and its waiting correction
// bits in a fixed buffer (libjpeg codes the run before the buffer can hold
// more than kCorrectionLimit bits and another block's 63).
inline constexpr size_t kCorrectionLimit = 1000 - 64 + 1;
// A run is coded with its bit width less one in the symbol's high half, so 0x7FFF gives 14 and
// symbol 0xE0. A run of 0x8000 would give 15 and 0xF0, which already stands for sixteen zeros.
inline constexpr uint32_t kLongestRun = 0x7FFF;

// The coding functions leave at most kCorrectionLimit bits waiting after a block, and the next
// adds at most 63, so the buffer suffices: 937 + 63 = 1000 of 1001.
struct RunState {
    uint32_t run = 0;
    size_t waiting = 0;
    std::array<uint8_t, kCorrectionLimit + 64> corrections{};

    void From(const EobState& state) {
        run = state.run;
        // A longer list is cut to the buffer; the states ToState makes fit as they are.
        waiting = std::min(state.corrections.size(), corrections.size());
        std::copy_n(state.corrections.begin(), waiting, corrections.begin());
    }
    EobState ToState() const {
        return EobState{run,
                        std::vector<uint8_t>(corrections.begin(),
                                             corrections.begin() + static_cast<long>(waiting))};
    }
};

namespace {

// The largest bit widths accepted: an AC magnitude up to 1023 after the point transform, a DC
// difference up to 2047 either way.
constexpr int kMaxAcBits = 10;
constexpr int kMaxDcBits = 11;
constexpr int kZeroRun = 0xF0;

// The bits needed for the magnitude: 0 gives 0, 1 and -1 give 1, -5 gives 3.
int Category(int value) {
    return std::bit_width(static_cast<unsigned>(std::abs(value)));
}

// count must stay below 32. A negative value is taken in two's complement, so the low 3 bits of -6
// are 010.
uint32_t LowBits(int value, int count) {
    return static_cast<uint32_t>(value) & ((1u << count) - 1);
}

// A sink takes the codes of a scan: Code(table, symbol, extra bits, their
// count) and Raw(bits one a byte, count).
struct CountSink {
    Tally& tally;
    // Only the number of extra bits adds to the size, so their value is dropped. The lengths of
    // the codes themselves are not known here; the symbol counts stand in for them.
    void Code(int table, int symbol, uint32_t, int size) {
        ++tally.symbols[static_cast<size_t>(table)][static_cast<size_t>(symbol)];
        tally.extraBits += static_cast<uint64_t>(size);
    }
    void Raw(const uint8_t*, size_t count) { tally.extraBits += count; }
};

// Writes with finished codes. A symbol without a code writes nothing and clears coded, which then
// stays false, so the caller learns of it after the walk and not from a return value.
struct WriteSink {
    fastencode::BitWriter& writer;
    const ScanCodes& codes;
    bool coded = true;  // false once a symbol had no code
    uint64_t written = 0;
    void Code(int table, int symbol, uint32_t bits, int size) {
        const fastencode::HuffmanCode& code = codes[static_cast<size_t>(table)];
        const int length = code.length[static_cast<size_t>(symbol)];
        if (length == 0) {
            coded = false;
            return;
        }
        // Code and extra bits go out in one call, the code first: a 16-bit code with the 14 extra
        // bits of the longest run makes 30, within the 32 of the word.
        writer.Put((static_cast<uint32_t>(code.code[static_cast<size_t>(symbol)]) << size) | bits,
                   length + size);
        written += static_cast<uint64_t>(length + size);
    }
    void Raw(const uint8_t* bits, size_t count) {
        written += count;
        while (count > 0) {
            // Packs the bits in groups that fit the word: 60 bits go out as 24, 24 and 12, the
            // first byte of a group as its highest bit.
            const size_t now = std::min<size_t>(count, 24);
            uint32_t packed = 0;
            for (size_t i = 0; i < now; ++i)
                packed = (packed << 1) | bits[i];
            writer.Put(packed, static_cast<int>(now));
            bits += now;
            count -= now;
        }
    }
};

// Codes the pending run, if there is one, then its correction bits, and empties the state. A run
// of 5 has size 2: symbol 0x20 and extra bits 01, read as 4 + 1. It has to come before a block's
// first symbol, since the run covers earlier blocks; a second call in the same block finds no run
// and does nothing.
template <typename Sink>
void CodeRun(int table, RunState& state, Sink& sink) {
    if (state.run == 0) return;
    const int size = std::bit_width(state.run) - 1;
    sink.Code(table, size << 4, LowBits(static_cast<int>(state.run), size), size);
    sink.Raw(state.corrections.data(), state.waiting);
    state.run = 0;
    state.waiting = 0;
}

// The zigzag positions ss..se as a mask.
uint64_t BandMask(int ss, int se) {
    // A shift by 64 is undefined, hence the separate case for 63. For ss 1 and se 5, upTo is 0x3F
    // and the result 0x3E.
    const uint64_t upTo = se == 63 ? ~uint64_t{0} : (uint64_t{1} << (se + 1)) - 1;
    return upTo & ~((uint64_t{1} << ss) - 1);
}

// One block of a first AC scan: nonzero holds the band's positions whose
// coefficient is nonzero after the point transform by al.
template <typename Sink>
bool FirstAcBlock(const int16_t* block, uint64_t nonzero, int ss, int se, int al, int table,
                  RunState& state, Sink& sink) {
    int last = ss - 1;
    // This block's symbols end the run of the blocks before it; a block with nothing nonzero only
    // lengthens that run below.
    if (nonzero != 0) CodeRun(table, state, sink);
    while (nonzero != 0) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        // The zeros since the coefficient before. With ss 1, al 1 and a lone -5 at position 20
        // there are 19: one zero-run symbol takes 16 and leaves 3, and the magnitude 2 has size 2,
        // so the symbol is 0x32.
        int zeros = k - last - 1;
        for (; zeros > 15; zeros -= 16)
            sink.Code(table, kZeroRun, 0, 0);
        const int value = block[k];
        // The magnitude is shifted, so the transform rounds toward zero, unlike the shift of the
        // signed DC value.
        const int magnitude = std::abs(value) >> al;
        const int size = std::bit_width(static_cast<unsigned>(magnitude));
        // Ends the scan's coding here, so what the sink has taken by then is incomplete.
        if (size > kMaxAcBits) return false;
        // A negative value is sent as the complement of its magnitude: for -5 at al 1, ~2 has the
        // low bits 01, where +5 would send 10.
        sink.Code(table, (zeros << 4) + size, LowBits(value < 0 ? ~magnitude : magnitude, size),
                  size);
        last = k;
    }
    // Zeros up to se count as one more block of the run; a coefficient at se leaves nothing to
    // add. The run is coded as soon as it reaches its longest, while its size still fits the
    // symbol.
    if (last < se && ++state.run == kLongestRun) CodeRun(table, state, sink);
    return true;
}

// One block of a refinement AC scan from ah = al + 1 to al: nonzero as
// above, earlier the positions already nonzero before (a correction bit
// each).
template <typename Sink>
bool RefineAcBlock(const int16_t* block, uint64_t nonzero, uint64_t earlier, int se, int ss, int al,
                   int table, RunState& state, Sink& sink) {
    // A fresh coefficient was zero at al + 1 and is not at al, so its magnitude is 1. Its size is
    // therefore 1 and needs no range check, which is why this function has no failing case.
    const uint64_t fresh = nonzero & ~earlier;
    const int lastFresh = fresh != 0 ? 63 - std::countl_zero(fresh) : -1;
    // This block's own correction bits, kept apart from the run's because they follow the next
    // symbol of the block, if one comes.
    uint8_t corrections[64];
    size_t waiting = 0;
    int zeros = 0;
    int last = ss - 1;
    while (nonzero != 0) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        // Counts the zero coefficients only, not the earlier ones passed on the way. With ss 1, al
        // 0, a known -5 at 3 and a new 1 at 6: zeros is 2 at position 3, where correction bit 1
        // starts to wait, and 4 at position 6, giving symbol 0x41, sign bit 1, then the waiting
        // bit.
        zeros += k - last - 1;
        last = k;
        // Past the last fresh coefficient no further symbol comes, so longer stretches of zeros
        // there are left to the end-of-block run. Before it, a zero-run symbol takes along the
        // correction bits gathered so far.
        for (; zeros > 15 && k <= lastFresh; zeros -= 16) {
            CodeRun(table, state, sink);
            sink.Code(table, kZeroRun, 0, 0);
            sink.Raw(corrections, waiting);
            waiting = 0;
        }
        if ((earlier >> k) & 1) {
            corrections[waiting++] = static_cast<uint8_t>((std::abs(block[k]) >> al) & 1);
            continue;
        }
        CodeRun(table, state, sink);
        sink.Code(table, (zeros << 4) + 1, block[k] < 0 ? 0u : 1u, 1);
        sink.Raw(corrections, waiting);
        waiting = 0;
        zeros = 0;
    }
    // What follows the last symbol, zeros or only correction bits, makes the block part of a run,
    // and its bits wait behind those of the run's earlier blocks. With neither, the block ended on
    // a fresh coefficient at se.
    zeros += se - last;
    if (zeros > 0 || waiting > 0) {
        ++state.run;
        std::copy_n(corrections, waiting,
                    state.corrections.begin() + static_cast<long>(state.waiting));
        state.waiting += waiting;
        // Tested once the block is added, so that the next block's bits have room. Where a run is
        // cut decides the symbols, so JoinBand and SummarizeBand must apply the same two limits at
        // the same point.
        if (state.run == kLongestRun || state.waiting > kCorrectionLimit)
            CodeRun(table, state, sink);
    }
    return true;
}

}  // namespace

// Plain sums, so the order in which tallies are added does not matter.
void Tally::Add(const Tally& other) {
    for (size_t t = 0; t < symbols.size(); ++t)
        for (size_t s = 0; s < symbols[t].size(); ++s)
            symbols[t][s] += other.symbols[t][s];
    extraBits += other.extraBits;
}

int BlocksInMcu(const fastdecode::Frame& frame, const ScanInfo& scanInfo) {
    // A component alone in a scan has one block to the unit, whatever its sampling factors.
    // Interleaved, components of 2x2, 1x1 and 1x1 make 4 + 1 + 1 = 6.
    if (scanInfo.componentCount == 1) return 1;
    int blocks = 0;
    for (int n = 0; n < scanInfo.componentCount; ++n) {
        const fastdecode::FrameComponent& component =
            frame.components[static_cast<size_t>(scanInfo.components[static_cast<size_t>(n)])];
        blocks += component.h * component.v;
    }
    return blocks;
}

ScanCoder::ScanCoder(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                     const ScanInfo& scanInfo,
                     const std::array<int, fastdecode::kMaxComponents>& tableOfComponent)
    : m_picture(picture), m_masks(masks), m_scanInfo(scanInfo) {
    // Indexed by the place in the scan, not by the component's number in the frame.
    for (int n = 0; n < scanInfo.componentCount; ++n)
        m_table[static_cast<size_t>(n)] =
            tableOfComponent[static_cast<size_t>(scanInfo.components[static_cast<size_t>(n)])];
    const fastdecode::Frame& frame = picture.frame;
    // Rows are MCU rows when components are interleaved, else block rows of the single component;
    // first and count of the band methods are in the same unit.
    m_rows = scanInfo.componentCount > 1
                 ? frame.mcusHigh
                 : frame.components[static_cast<size_t>(scanInfo.components[0])].heightInBlocks;
}

namespace {

// Calls visit(DC value) for each of component c's blocks in one MCU of an
// interleaved scan, in coding order; its dummy blocks repeat the DC value
// of the block coded before them.
template <typename Visit>
void ForEachMcuDc(const lossless::CoefficientPicture& picture, size_t c, int mcuRow, int mcuColumn,
                  Visit&& visit) {
    const fastdecode::FrameComponent& component = picture.frame.components[c];
    const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
    int previous = 0;
    for (int y = 0; y < component.v; ++y)
        for (int x = 0; x < component.h; ++x) {
            const int row = mcuRow * component.v + y;
            const int column = mcuColumn * component.h + x;
            // Past the real blocks the value is kept. A 2x2 component 5 blocks wide has columns 4
            // and 5 in its third MCU; column 5 repeats the DC of column 4, so its difference is 0.
            if (row < component.heightInBlocks && column < component.widthInBlocks)
                previous = plane.Block(row, column)[0];
            visit(previous);
        }
}

// Calls visit(DC value) for each of component c's blocks of a scan of it
// alone, rows first..first+count-1 in coding order.
template <typename Visit>
void ForEachAloneDc(const lossless::CoefficientPicture& picture, size_t c, int first, int count,
                    Visit&& visit) {
    const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
    const int columns = picture.frame.components[c].widthInBlocks;
    for (int row = first; row < first + count; ++row)
        for (int column = 0; column < columns; ++column)
            visit(static_cast<int>(plane.Block(row, column)[0]));
}

}  // namespace

// Calls visit(scan component, DC value) for each block of DC rows
// first..first+count-1 in coding order.
template <typename Visit>
void ScanCoder::ForEachDcBlock(int first, int count, Visit&& visit) const {
    const fastdecode::Frame& frame = m_picture.frame;
    if (m_scanInfo.componentCount == 1) {
        ForEachAloneDc(m_picture, static_cast<size_t>(m_scanInfo.components[0]), first, count,
                       [&](int value) { visit(0, value); });
        return;
    }
    for (int mcuRow = first; mcuRow < first + count; ++mcuRow)
        for (int mcuColumn = 0; mcuColumn < frame.mcusWide; ++mcuColumn)
            for (int n = 0; n < m_scanInfo.componentCount; ++n)
                ForEachMcuDc(m_picture,
                             static_cast<size_t>(m_scanInfo.components[static_cast<size_t>(n)]),
                             mcuRow, mcuColumn, [&](int value) { visit(n, value); });
}

bool CountComponentDc(const lossless::CoefficientPicture& picture, int component, bool interleaved,
                      int table, ComponentDcCounts& counts) {
    const auto c = static_cast<size_t>(component);
    const auto t = static_cast<size_t>(table);
    // One prediction for each point transform, because differences are taken after the shift: for
    // 3 then 4 at al 1 the values are 1 and 2 and the difference 1, while (4 - 3) >> 1 is 0.
    std::array<int, kDcLevels> predictions{};
    counts = ComponentDcCounts{};
    const auto count = [&](int value) {
        for (size_t al = 0; al < kDcLevels; ++al) {
            const int transformed = value >> al;
            const int difference = transformed - predictions[al];
            predictions[al] = transformed;
            const int category = Category(difference);
            // The walk goes on, so a level that cannot be coded leaves the tallies of the others
            // complete.
            if (category > kMaxDcBits) counts.codable[al] = false;
            ++counts.tallies[al].symbols[t][static_cast<size_t>(category)];
            counts.tallies[al].extraBits += static_cast<uint64_t>(category);
        }
    };
    const fastdecode::Frame& frame = picture.frame;
    if (!interleaved) {
        ForEachAloneDc(picture, c, 0, frame.components[c].heightInBlocks, count);
    } else {
        for (int mcuRow = 0; mcuRow < frame.mcusHigh; ++mcuRow)
            for (int mcuColumn = 0; mcuColumn < frame.mcusWide; ++mcuColumn)
                ForEachMcuDc(picture, c, mcuRow, mcuColumn, count);
    }
    return std::all_of(counts.codable.begin(), counts.codable.end(), [](bool b) { return b; });
}

// True when the component's DC blocks come in the same order and without dummies in both kinds of
// scan, so that one result of CountComponentDc holds for both.
bool InterleavedAsAlone(const fastdecode::Frame& frame, int c) {
    const fastdecode::FrameComponent& component = frame.components[static_cast<size_t>(c)];
    // Its blocks wide, ceil(ceil(width / maxH) / 8), are then the MCUs
    // wide, ceil(width / (8 maxH)); the same for the height.
    return component.h == 1 && component.v == 1;
}

// The blocks a DC scan codes, dummies included when interleaved. A refinement scan sends one raw
// bit for each, so this is also its length in bits.
uint64_t DcScanBlocks(const fastdecode::Frame& frame, const ScanInfo& scanInfo) {
    if (scanInfo.componentCount == 1) {
        const fastdecode::FrameComponent& component =
            frame.components[static_cast<size_t>(scanInfo.components[0])];
        return static_cast<uint64_t>(component.widthInBlocks) *
               static_cast<uint64_t>(component.heightInBlocks);
    }
    return static_cast<uint64_t>(frame.mcusWide) * static_cast<uint64_t>(frame.mcusHigh) *
           static_cast<uint64_t>(BlocksInMcu(frame, scanInfo));
}

// The DC predictions at the start of a row: the point-transformed DC value
// of each component's last block in the row before.
std::array<int, kMaxScanComponents> ScanCoder::PredictionsBefore(int row) const {
    std::array<int, kMaxScanComponents> predictions{};
    if (row == 0) return predictions;
    const fastdecode::Frame& frame = m_picture.frame;
    if (m_scanInfo.componentCount == 1) {
        const auto c = static_cast<size_t>(m_scanInfo.components[0]);
        const int last = frame.components[c].widthInBlocks - 1;
        predictions[0] = m_picture.image.planes[c].Block(row - 1, last)[0] >> m_scanInfo.al;
        return predictions;
    }
    for (int n = 0; n < m_scanInfo.componentCount; ++n) {
        const auto c = static_cast<size_t>(m_scanInfo.components[static_cast<size_t>(n)]);
        const fastdecode::FrameComponent& component = frame.components[c];
        const int mcuColumn = frame.mcusWide - 1;
        // The last real block of the last MCU in coding order.
        int value = 0;
        // The dummy blocks after the last real one repeat its value, so this gives the prediction
        // that walking the whole MCU would.
        for (int y = 0; y < component.v; ++y)
            for (int x = 0; x < component.h; ++x) {
                const int blockRow = (row - 1) * component.v + y;
                const int column = mcuColumn * component.h + x;
                if (blockRow < component.heightInBlocks && column < component.widthInBlocks)
                    value = m_picture.image.planes[c].Block(blockRow, column)[0];
            }
        predictions[static_cast<size_t>(n)] = value >> m_scanInfo.al;
    }
    return predictions;
}

// Codes whole rows with no state handed in, as the predictions come from the picture. After a
// difference that is too large it still codes the rest and returns false at the end.
template <typename Sink>
bool ScanCoder::CodeDcRows(int first, int count, Sink& sink) const {
    const int al = m_scanInfo.al;
    if (m_scanInfo.IsRefinement()) {
        ForEachDcBlock(first, count, [&](int, int value) {
            // Taken from the signed value, to match the first scan's shift: -3 went out as -2 at
            // al 1, and its bit at al 0 is 1, as -2 * 2 + 1 = -3.
            const uint8_t bit = static_cast<uint8_t>((value >> al) & 1);
            sink.Raw(&bit, 1);
        });
        return true;
    }
    std::array<int, kMaxScanComponents> predictions = PredictionsBefore(first);
    bool fits = true;
    ForEachDcBlock(first, count, [&](int n, int value) {
        const int transformed = value >> al;
        const int difference = transformed - predictions[static_cast<size_t>(n)];
        predictions[static_cast<size_t>(n)] = transformed;
        const int category = Category(difference);
        if (category > kMaxDcBits) fits = false;
        // A negative difference is sent less one: -3 has category 2, and the low bits of -4 are
        // 00, where +3 would send 11.
        sink.Code(m_table[static_cast<size_t>(n)], category,
                  LowBits(difference < 0 ? difference - 1 : difference, category), category);
    });
    return fits;
}

// With knownStart, state must hold the run going into the first row, and result may be null.
// Without it, result is required: the blocks before the first symbol are noted there and not
// coded, because their coding depends on the run before them. Returns false at the first
// coefficient beyond a first scan's reach.
template <typename Sink>
bool ScanCoder::CodeAcRows(int first, int count, bool knownStart, BandCount* result,
                           RunState& state, Sink& sink) const {
    const int c = m_scanInfo.components[0];
    const fastdecode::CoefficientPlane& plane = m_picture.image.planes[static_cast<size_t>(c)];
    const int columns = m_picture.frame.components[static_cast<size_t>(c)].widthInBlocks;
    const int ss = m_scanInfo.ss, se = m_scanInfo.se, al = m_scanInfo.al, table = m_table[0];
    const uint64_t bandMask = BandMask(ss, se);
    const bool refinement = m_scanInfo.IsRefinement();
    bool leading = !knownStart;
    for (int row = first; row < first + count; ++row) {
        const uint64_t* masks = m_masks.Block(c, row, 0);
        for (int column = 0; column < columns; ++column, masks += kMaskLevels) {
            const int16_t* block = plane.Block(row, column);
            // masks[al] has the positions nonzero after a shift by al, so masks[al + 1] has those
            // the scans before this refinement already sent.
            const uint64_t nonzero = masks[al] & bandMask;
            const uint64_t earlier = refinement ? masks[al + 1] & bandMask : 0;
            if (leading) {
                // Only a block that codes a symbol ends the run inherited.
                if ((nonzero & ~earlier) == 0) {
                    ++result->leadingBlocks;
                    if (refinement) {
                        uint16_t bits = 0;
                        // Clearing the lowest set bit each time yields the bits in zigzag order,
                        // the order RefineAcBlock gathers them in.
                        for (uint64_t left = earlier; left != 0; left &= left - 1, ++bits)
                            result->leadingCorrections.push_back(static_cast<uint8_t>(
                                (std::abs(block[std::countr_zero(left)]) >> al) & 1));
                        result->leadingCorrectionCounts.push_back(bits);
                    }
                    continue;
                }
                leading = false;
            }
            const bool fits =
                refinement ? RefineAcBlock(block, nonzero, earlier, se, ss, al, table, state, sink)
                           : FirstAcBlock(block, nonzero, ss, se, al, table, state, sink);
            if (!fits) return false;
        }
    }
    // With a known start this is true even if no block coded a symbol, since state then accounts
    // for the whole band.
    if (result != nullptr) result->codesSymbol = !leading;
    return true;
}

// Tallies a band on its own. Unless the band starts the scan, the run reaching into it is left out
// until JoinBand adds it; the run in band.end is not tallied yet either.
bool ScanCoder::CountBand(int first, int count, bool startsScan, BandCount& band) const {
    band = BandCount{};
    CountSink sink{band.tally};
    if (m_scanInfo.IsDc()) {
        band.codesSymbol = true;
        return CodeDcRows(first, count, sink);
    }
    auto state = std::make_unique<RunState>();
    if (!CodeAcRows(first, count, startsScan, &band, *state, sink)) return false;
    band.end = state->ToState();
    return true;
}

// To be called for the bands in scan order, with state as the band before left it and empty for
// the first. The leading blocks lengthen the inherited run: a run of 3 and 2 leading blocks before
// a symbol make 5, tallied as 0x20 with 2 extra bits. On return state is the one after this band.
void ScanCoder::JoinBand(BandCount& band, EobState& state) const {
    if (m_scanInfo.IsDc()) return;
    CountSink sink{band.tally};
    auto running = std::make_unique<RunState>();
    running->From(state);
    size_t taken = 0;
    for (uint32_t i = 0; i < band.leadingBlocks; ++i) {
        ++running->run;
        // First scans note no correction bits, so for them only the run grows.
        if (!band.leadingCorrectionCounts.empty()) {
            const size_t bits = band.leadingCorrectionCounts[i];
            std::copy_n(band.leadingCorrections.begin() + static_cast<long>(taken), bits,
                        running->corrections.begin() + static_cast<long>(running->waiting));
            running->waiting += bits;
            taken += bits;
        }
        if (running->run == kLongestRun || running->waiting > kCorrectionLimit)
            CodeRun(m_table[0], *running, sink);
    }
    // The band's first symbol ends the inherited run, so the state after the band is the one the
    // band found by itself. Without a symbol the run passes through, lengthened.
    if (band.codesSymbol) {
        CodeRun(m_table[0], *running, sink);
        state = band.end;
    } else {
        state = running->ToState();
    }
}

// For after the last JoinBand: the run still open at the end of the scan has no later symbol to
// bring it out.
void ScanCoder::CountEnd(const EobState& state, Tally& tally) const {
    if (m_scanInfo.IsDc()) return;
    CountSink sink{tally};
    auto running = std::make_unique<RunState>();
    running->From(state);
    CodeRun(m_table[0], *running, sink);
}

// Finds what JoinBand needs, the leading blocks and the state at the end, without tallying the
// symbols between them or checking their range. The masks tell which blocks code a symbol;
// coefficients are read only for correction bits.
bool ScanCoder::SummarizeBand(int first, int count, bool startsScan, BandCount& band) const {
    band = BandCount{};
    band.codesSymbol = true;
    if (m_scanInfo.IsDc()) return true;
    const int c = m_scanInfo.components[0];
    const fastdecode::CoefficientPlane& plane = m_picture.image.planes[static_cast<size_t>(c)];
    const int columns = m_picture.frame.components[static_cast<size_t>(c)].widthInBlocks;
    const int se = m_scanInfo.se, al = m_scanInfo.al;
    const uint64_t bandMask = BandMask(m_scanInfo.ss, se);
    const bool refinement = m_scanInfo.IsRefinement();
    // A band's blocks in coding order, i = (row - first) * columns + column:
    // their masks lie one after the other.
    const uint64_t* masks = m_masks.Block(c, first, 0);
    const size_t blocks = static_cast<size_t>(count) * static_cast<size_t>(columns);
    // Nonzero just when block i codes a symbol of its own; a block with nothing but correction
    // bits does not.
    const auto fresh = [&](size_t i) {
        const uint64_t* levels = masks + i * kMaskLevels;
        return levels[al] & bandMask & ~(refinement ? levels[al + 1] : 0);
    };
    const auto earlier = [&](size_t i) {
        return refinement ? masks[i * kMaskLevels + static_cast<size_t>(al) + 1] & bandMask : 0;
    };
    // Calls put(bit) for each correction bit at `positions` of block i.
    const auto corrections = [&](size_t i, uint64_t positions, auto&& put) {
        const int16_t* block =
            plane.Block(first + static_cast<int>(i / static_cast<size_t>(columns)),
                        static_cast<int>(i % static_cast<size_t>(columns)));
        for (; positions != 0; positions &= positions - 1)
            put(static_cast<uint8_t>((std::abs(block[std::countr_zero(positions)]) >> al) & 1));
    };
    size_t firstCoding = 0;
    while (firstCoding < blocks && fresh(firstCoding) == 0)
        ++firstCoding;
    if (!startsScan) {
        band.leadingBlocks = static_cast<uint32_t>(firstCoding);
        if (refinement)
            for (size_t i = 0; i < firstCoding; ++i) {
                const uint64_t positions = earlier(i);
                band.leadingCorrectionCounts.push_back(
                    static_cast<uint16_t>(std::popcount(positions)));
                corrections(i, positions,
                            [&](uint8_t bit) { band.leadingCorrections.push_back(bit); });
            }
        // With no symbol in the band, band.end stays empty, as JoinBand then takes the state from
        // the leading blocks.
        band.codesSymbol = firstCoding < blocks;
        if (!band.codesSymbol) return true;
    }
    // The run after the band: from the last block that codes a symbol (its
    // run was coded there), or the band's start when none does.
    auto state = std::make_unique<RunState>();
    const auto lengthen = [&](size_t i, uint64_t positions) {
        ++state->run;
        corrections(i, positions, [&](uint8_t bit) { state->corrections[state->waiting++] = bit; });
        // The run would be coded here. Only where it is cut matters, so the state is emptied
        // without a sink.
        if (state->run == kLongestRun || state->waiting > kCorrectionLimit) {
            state->run = 0;
            state->waiting = 0;
        }
    };
    size_t from = 0;
    if (firstCoding < blocks) {
        // The search back ends at firstCoding at the latest, so it needs no bound.
        size_t last = blocks - 1;
        while (fresh(last) == 0)
            --last;
        // Correction bits before the last fresh coefficient went out with the block's symbols;
        // those after it wait with the run. If that coefficient is at se, the block leaves no run.
        const int lastFresh = 63 - std::countl_zero(fresh(last));
        if (lastFresh < se) lengthen(last, earlier(last) & BandMask(lastFresh + 1, se));
        from = last + 1;
    }
    for (size_t i = from; i < blocks; ++i)
        lengthen(i, earlier(i));
    band.end = state->ToState();
    return true;
}

namespace {

// Room past the end the writer checks for: the call that went past it
// writes at most a whole run's correction bits or one code.
constexpr size_t kCallRoom = 256;

// A sink that stops writing once past `limit`.
struct LimitedSink {
    WriteSink inner;
    const uint8_t* limit;
    bool inside = true;
    void Code(int table, int symbol, uint32_t extra, int size) {
        if (!inside) return;
        inner.Code(table, symbol, extra, size);
        inside = inner.writer.Position() <= limit;
    }
    void Raw(const uint8_t* values, size_t count) {
        if (!inside) return;
        inner.Raw(values, count);
        inside = inner.writer.Position() <= limit;
    }
};

// Runs code(sink) into out from its first bit, with room for `room` bytes,
// and again with twice the room while it needs more; out keeps the bytes
// written (the last filled up with zeros) and bits their number. False
// when code fails or a symbol has no code.
template <typename Code>
bool EmitGrowing(size_t room, const ScanCodes& codes, std::vector<uint8_t>& out, uint64_t& bits,
                 Code&& code) {
    // At least 64, so that doubling also gets somewhere from a room of 0.
    for (room = std::max<size_t>(room, 64);; room *= 2) {
        out.resize(room + kCallRoom);
        fastencode::BitWriter writer(out.data(), 0);
        LimitedSink sink{WriteSink{writer, codes}, out.data() + room};
        const bool coded = code(sink);
        // Tested before the result, as an attempt that ran out of room is repeated whatever it
        // returned. Writer and sink are new each time, so the bit count starts again from 0.
        if (!sink.inside) continue;
        if (!coded || !sink.inner.coded) return false;
        bits = sink.inner.written;
        out.resize(static_cast<size_t>(writer.Finish() - out.data()));
        return true;
    }
}

}  // namespace

// before must be the state JoinBand left ahead of this band; DC scans do not use it. The run still
// open at the band's end is not written here: it belongs to the next band's before or, after the
// last band, to EmitEnd.
bool ScanCoder::EmitBand(int first, int count, const EobState& before, const ScanCodes& codes,
                         size_t room, std::vector<uint8_t>& out, uint64_t& bits) const {
    return EmitGrowing(room, codes, out, bits, [&](LimitedSink& sink) {
        if (m_scanInfo.IsDc()) return CodeDcRows(first, count, sink);
        // Made anew for each attempt, because coding changes it and EmitGrowing may call this
        // again.
        auto state = std::make_unique<RunState>();
        state->From(before);
        return CodeAcRows(first, count, true, nullptr, *state, sink);
    });
}

bool ScanCoder::EmitEnd(const EobState& state, const ScanCodes& codes, std::vector<uint8_t>& out,
                        uint64_t& bits) const {
    return EmitGrowing(kCorrectionLimit / 8 + 16, codes, out, bits, [&](LimitedSink& sink) {
        auto running = std::make_unique<RunState>();
        running->From(state);
        // A DC scan has no run to end, so bits is 0 for it.
        if (!m_scanInfo.IsDc()) CodeRun(m_table[0], *running, sink);
        return true;
    });
}

}  // namespace korvane::progressive
