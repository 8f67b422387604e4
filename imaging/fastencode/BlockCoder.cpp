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

#include <array>
#include <bit>
#include <cstdlib>

#if HWY_ARCH_X86
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace korvane::fastencode {
namespace HWY_NAMESPACE {

// Calls ZeroRun() / Coefficient(run, value) / EndOfBlock() for the AC
// coefficients of a zigzag-order block in the order they are coded.
template <typename Visit>
HWY_INLINE void VisitAc(const int16_t* zigzag, uint64_t mask, Visit& visit) {
    int last = 0;
    while (mask != 0) {
        const int k = std::countr_zero(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        while (run > 15) {
            visit.ZeroRun();
            run -= 16;
        }
        visit.Coefficient(run, zigzag[k]);
        last = k;
    }
    if (last < 63) visit.EndOfBlock();
}

struct AcCounter {
    long* counts;
    unsigned magnitudes = 0;  // every |value| or'ed: one test at the end
    void ZeroRun() { ++counts[kZeroRun]; }
    void Coefficient(int run, int value) {
        magnitudes |= static_cast<unsigned>(std::abs(value));
        ++counts[(run << 4) + (Category(value) & 15)];
    }
    void EndOfBlock() { ++counts[kEndOfBlock]; }
};

struct AcEmitter {
    BitWriter& writer;
    const EmitTable& table;
    void ZeroRun() { table.Put(writer, kZeroRun, 0); }
    void Coefficient(int run, int value) {
        const int category = Category(value);
        table.Put(writer, (run << 4) + category, ExtraBits(value, category));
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

bool CountAcPerTarget(const int16_t* zigzag, uint64_t mask, long* counts) {
    AcCounter counter{counts};
    VisitAc(zigzag, mask, counter);
    // A category beyond the largest is a magnitude with a higher bit set.
    return counter.magnitudes < (1u << kMaxAcBits);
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
        AcEmitter emitter{writer, ac[pattern.acTable[n]]};
        VisitAc(block, masks[b], emitter);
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
HWY_EXPORT(CountAcPerTarget);
HWY_EXPORT(EmitBlocksPerTarget);

uint64_t CopyToZigzag(const int16_t* natural, int16_t* zigzag) {
    return HWY_DYNAMIC_DISPATCH(CopyToZigzagPerTarget)(natural, zigzag);
}

uint64_t ZigzagBlockAcMask(const int16_t* zigzag) {
    return HWY_DYNAMIC_DISPATCH(ZigzagBlockAcMaskPerTarget)(zigzag);
}

bool CountAc(const int16_t* zigzag, uint64_t mask, long* counts) {
    return HWY_DYNAMIC_DISPATCH(CountAcPerTarget)(zigzag, mask, counts);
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
