// Compiled once per instruction set by Highway's foreach_target: beside the
// vector compares, the bit scans (tzcnt, lzcnt) and shifts (shlx) of the
// newer instruction sets, on which every symbol's code depends.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/fastencode/BlockCoder.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/fastencode/NonzeroMask-inl.h"

#include "imaging/ZigzagOrder.h"
#include "imaging/fastencode/BlockCoder.h"
#include "imaging/fastencode/HuffmanCoding.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if HWY_ARCH_X86
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace korvane::fastencode {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Calls ZeroRun() / Coefficient(run, k) / EndOfBlock() for the AC
// coefficients of a block (mask: its nonzero ones, bit k: zigzag position k)
// in the order they are coded.
template <typename Visit>
HWY_INLINE void VisitAc(uint64_t mask, Visit& visit) {
    int last = 0;
    while (mask != 0) {
        const int k = std::countr_zero(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        while (run > 15) {
            visit.ZeroRun();
            run -= 16;
        }
        visit.Coefficient(run, k);
        last = k;
    }
    if (last < 63) visit.EndOfBlock();
}

// A coefficient's category and extra bits, worked out from its value as the
// coder meets it.
struct FromCoefficients {
    const int16_t* zigzag;

    explicit FromCoefficients(const int16_t* block) : zigzag(block) {}
    int CategoryAt(int k) const { return Category(zigzag[k]); }
    uint32_t CodeAt(int k, int category) const { return ExtraBits(zigzag[k], category); }
};

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// Every coefficient's category and extra bits at once, by vector: category
// << 16 | extra bits, so that the coder's loop only loads them.
struct Prepared {
    alignas(64) uint32_t at[64];

    explicit Prepared(const int16_t* zigzag) {
        const hn::ScalableTag<int32_t> d;
        const hn::Rebind<int16_t, decltype(d)> d16;
        const hn::Rebind<float, decltype(d)> df;
        const hn::RebindToUnsigned<decltype(d)> du;
        const size_t lanes = hn::Lanes(d);
        for (size_t i = 0; i < 64; i += lanes) {
            const auto value = hn::PromoteTo(d, hn::LoadU(d16, zigzag + i));
            const auto magnitude = hn::Abs(value);
            // The bits of the magnitude from its exponent as a float (exact
            // for 16 bits; 0 has none): no bit count needed.
            const auto exponent = hn::ShiftRight<23>(hn::BitCast(d, hn::ConvertTo(df, magnitude)));
            const auto category = hn::Max(hn::Sub(exponent, hn::Set(d, 126)), hn::Zero(d));
            // The value, or for a negative one value - 1, in its category's
            // bits (a shift by 32 leaves none).
            const auto stored = hn::Add(value, hn::ShiftRight<31>(value));
            const auto keep = hn::BitCast(
                d, hn::Shr(hn::Set(du, ~0u), hn::BitCast(du, hn::Sub(hn::Set(d, 32), category))));
            const auto entry = hn::Or(hn::ShiftLeft<16>(category), hn::And(stored, keep));
            hn::Store(hn::BitCast(du, entry), du, at + i);
        }
    }
    int CategoryAt(int k) const { return static_cast<int>(at[k] >> 16); }
    uint32_t CodeAt(int k, int) const { return at[k] & 0xFFFF; }
};
using BlockValues = Prepared;
#else
using BlockValues = FromCoefficients;
#endif

// Counting needs the categories alone, cheaper from the values one by one
// than all 64 by vector.
struct AcCounter {
    const int16_t* zigzag;
    long* counts;
    unsigned magnitudes = 0;  // every |value| or'ed: one test at the end
    void ZeroRun() { ++counts[kZeroRun]; }
    void Coefficient(int run, int k) {
        magnitudes |= static_cast<unsigned>(std::abs(zigzag[k]));
        ++counts[(run << 4) + (Category(zigzag[k]) & 15)];
    }
    void EndOfBlock() { ++counts[kEndOfBlock]; }
};

template <typename Values>
struct AcEmitter {
    BitWriter& writer;
    const EmitTable& table;
    const Values& values;
    void ZeroRun() { table.Put(writer, kZeroRun, 0); }
    void Coefficient(int run, int k) {
        const int category = values.CategoryAt(k);
        table.Put(writer, (run << 4) + category, values.CodeAt(k, category));
    }
    void EndOfBlock() { table.Put(writer, kEndOfBlock, 0); }
};

uint64_t CopyToZigzagPerTarget(const int16_t* natural, int16_t* zigzag) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    // Two permutes over the block's two halves of 32 coefficients, and
    // the mask from the same registers.
    static constexpr auto kIndex = [] {
        std::array<int16_t, 64> index{};
        for (int k = 0; k < 64; ++k)
            index[k] = static_cast<int16_t>(kZigzagToNatural[k]);
        return index;
    }();
    const __m512i low = _mm512_loadu_si512(natural);
    const __m512i high = _mm512_loadu_si512(natural + 32);
    const __m512i first = _mm512_permutex2var_epi16(low, _mm512_loadu_si512(kIndex.data()), high);
    const __m512i second =
        _mm512_permutex2var_epi16(low, _mm512_loadu_si512(kIndex.data() + 32), high);
    _mm512_storeu_si512(zigzag, first);
    _mm512_storeu_si512(zigzag + 32, second);
    const uint64_t mask = _mm512_test_epi16_mask(first, first) |
                          static_cast<uint64_t>(_mm512_test_epi16_mask(second, second)) << 32;
    return mask & ~uint64_t{1};
#else
    for (int k = 0; k < 64; ++k)
        zigzag[k] = natural[kZigzagToNatural[k]];
    return NonzeroMaskHere(zigzag) & ~uint64_t{1};
#endif
}

uint64_t ZigzagBlockAcMaskPerTarget(const int16_t* zigzag) {
    return NonzeroMaskHere(zigzag) & ~uint64_t{1};
}

void AppendZigzagBlocksPerTarget(const int16_t* first, size_t count, BandBlocks& blocks) {
    for (size_t i = 0; i < count; ++i, first += 64) {
        const size_t index = blocks.Count();
        std::memcpy(blocks.Append(), first, 64 * sizeof(int16_t));
        blocks.SetMask(index, NonzeroMaskHere(first) & ~uint64_t{1});
    }
}

bool CountAcPerTarget(const int16_t* zigzag, uint64_t mask, long* counts) {
    AcCounter counter{zigzag, counts};
    VisitAc(mask, counter);
    // A category beyond the largest is a magnitude with a higher bit set.
    return counter.magnitudes < (1u << kMaxAcBits);
}

bool CountBandPerTarget(const BandBlocks& blocks, const McuPattern& pattern, SymbolCounts& counts,
                        BandEnds& ends) {
    BandCounter counter(pattern, counts, ends);
    const size_t count = blocks.Count();
    const auto blocksInMcu = static_cast<size_t>(pattern.blocksInMcu);
    for (size_t b = 0, inMcu = 0; b < count; ++b) {
        counter.AddWith(blocks.Block(b), blocks.Mask(b), pattern.component[inMcu],
                        CountAcPerTarget);
        inMcu = inMcu + 1 == blocksInMcu ? 0 : inMcu + 1;
    }
    return counter.Finish();
}

// The band's blocks through writer; everything the loop reads or keeps is a
// local or a value, so the byte stores (which may alias anything) make the
// compiler reload nothing.
HWY_INLINE bool EmitBlocksWith(const int16_t* block, const uint64_t* masks, size_t count,
                               const McuPattern pattern, const std::array<EmitTable, 4>& dc,
                               const std::array<EmitTable, 4>& ac,
                               std::array<int, kMaxScanComponents>& predictions, BitWriter& writer,
                               const uint8_t* limit) {
    const auto blocksInMcu = static_cast<size_t>(pattern.blocksInMcu);
    for (size_t b = 0, inMcu = 0; b < count; ++b, block += 64) {
        const int n = pattern.component[inMcu];
        inMcu = inMcu + 1 == blocksInMcu ? 0 : inMcu + 1;
        const int difference = block[0] - predictions[n];
        predictions[n] = block[0];
        const int category = Category(difference);
        dc[pattern.dcTable[n]].Put(writer, category, ExtraBits(difference, category));
        const BlockValues values(block);
        AcEmitter<BlockValues> emitter{writer, ac[pattern.acTable[n]], values};
        VisitAc(masks[b], emitter);
        if (writer.Position() > limit) return false;
    }
    return true;
}

bool EmitBlocksPerTarget(const BandBlocks& blocks, const McuPattern& pattern,
                         const std::array<EmitTable, 4>& dc, const std::array<EmitTable, 4>& ac,
                         std::array<int, kMaxScanComponents>& predictions, BitWriter& writer,
                         const uint8_t* limit) {
    // A copy whose address never leaves: its state stays in registers,
    // where the caller's would be stored and loaded around each byte store.
    BitWriter local = writer;
    std::array<int, kMaxScanComponents> localPredictions = predictions;
    const size_t count = blocks.Count();
    const bool inside =
        count == 0 || EmitBlocksWith(blocks.Block(0), blocks.Masks(), count, pattern, dc, ac,
                                     localPredictions, local, limit);
    writer = local;
    predictions = localPredictions;
    return inside;
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::fastencode
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::fastencode {

HWY_EXPORT(CopyToZigzagPerTarget);
HWY_EXPORT(ZigzagBlockAcMaskPerTarget);
HWY_EXPORT(AppendZigzagBlocksPerTarget);
HWY_EXPORT(CountAcPerTarget);
HWY_EXPORT(CountBandPerTarget);
HWY_EXPORT(EmitBlocksPerTarget);

uint64_t CopyToZigzag(const int16_t* natural, int16_t* zigzag) {
    return HWY_DYNAMIC_DISPATCH(CopyToZigzagPerTarget)(natural, zigzag);
}

uint64_t ZigzagBlockAcMask(const int16_t* zigzag) {
    return HWY_DYNAMIC_DISPATCH(ZigzagBlockAcMaskPerTarget)(zigzag);
}

void AppendZigzagBlocks(const int16_t* first, size_t count, BandBlocks& blocks) {
    HWY_DYNAMIC_DISPATCH(AppendZigzagBlocksPerTarget)(first, count, blocks);
}

bool CountAc(const int16_t* zigzag, uint64_t mask, long* counts) {
    return HWY_DYNAMIC_DISPATCH(CountAcPerTarget)(zigzag, mask, counts);
}

bool CountBand(const BandBlocks& blocks, const McuPattern& pattern, SymbolCounts& counts,
               BandEnds& ends) {
    return HWY_DYNAMIC_DISPATCH(CountBandPerTarget)(blocks, pattern, counts, ends);
}

bool EmitBlocks(const BandBlocks& blocks, const McuPattern& pattern,
                const std::array<EmitTable, 4>& dc, const std::array<EmitTable, 4>& ac,
                std::array<int, kMaxScanComponents>& predictions, BitWriter& writer,
                const uint8_t* limit) {
    return HWY_DYNAMIC_DISPATCH(EmitBlocksPerTarget)(blocks, pattern, dc, ac, predictions, writer,
                                                     limit);
}

}  // namespace korvane::fastencode
#endif
