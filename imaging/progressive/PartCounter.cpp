#include "imaging/progressive/PartCounter.h"

#include <bit>
#include <cstdlib>

namespace korvane::progressive {

namespace {

constexpr int kZeroRun = 0xF0;
constexpr int kMaxAcBits = 10;
constexpr uint32_t kLongestRun = 0x7FFF;
constexpr uint32_t kCorrectionLimit = 1000 - 64 + 1;

// The set bits of a mask, without a call: the baseline x86-64 has no
// population count instruction, and the library's routine costs a call.
int CountBits(uint64_t mask) {
    mask = mask - ((mask >> 1) & 0x5555555555555555);
    mask = (mask & 0x3333333333333333) + ((mask >> 2) & 0x3333333333333333);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((mask * 0x0101010101010101) >> 56);
}

// Positions lo..hi (inclusive) as a mask; empty when lo > hi.
uint64_t Span(int lo, int hi) {
    if (lo > hi) return 0;
    const uint64_t upTo = hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
    return upTo & ~((uint64_t{1} << lo) - 1);
}

// Symbol counts and extra bits, by position.
struct PositionSums {
    std::array<std::array<long, 257>, 64> symbols{};
    std::array<uint64_t, 64> extraBits{};

    void Add(int position, int zeros, int symbol, int extra) {
        std::array<long, 257>& at = symbols[static_cast<size_t>(position)];
        at[kZeroRun] += zeros >> 4;
        ++at[static_cast<size_t>(((zeros & 15) << 4) | symbol)];
        extraBits[static_cast<size_t>(position)] += static_cast<uint64_t>(extra);
    }
};

// One part's end-of-block run.
struct PartRun {
    uint32_t run = 0, waiting = 0;

    void Code(std::array<long, 257>& symbols, uint64_t& extraBits) {
        if (run == 0) return;
        const int size = std::bit_width(run) - 1;
        ++symbols[static_cast<size_t>(size << 4)];
        extraBits += static_cast<uint64_t>(size);
        run = 0;
        waiting = 0;
    }
    // A block of the part: whether it codes a symbol, whether it ends on a
    // run, and the correction bits it leaves waiting then.
    void Block(bool codes, bool trailing, uint32_t corrections, std::array<long, 257>& symbols,
               uint64_t& extraBits) {
        if (codes) Code(symbols, extraBits);
        if (!trailing) return;
        ++run;
        waiting += corrections;
        if (run == kLongestRun || waiting > kCorrectionLimit) Code(symbols, extraBits);
    }
    // `count` blocks that have nothing in the part: each only lengthens the
    // run (the waiting bits never pass the limit without a block adding).
    void EmptyBlocks(uint32_t count, std::array<long, 257>& symbols, uint64_t& extraBits) {
        uint64_t total = uint64_t{run} + count;
        while (total >= kLongestRun) {
            run = kLongestRun;
            Code(symbols, extraBits);
            total -= kLongestRun;
        }
        run = static_cast<uint32_t>(total);
    }
};

}  // namespace

std::vector<AcPart> PartsOf(const std::vector<int>& splits) {
    std::vector<AcPart> parts{{1, 63}};
    for (const int split : splits) {
        parts.push_back({1, split});
        parts.push_back({split + 1, 63});
    }
    return parts;
}

void CountParts(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                int component, int al, bool refinement, const std::vector<int>& splits, int table,
                std::vector<Tally>& tallies, std::vector<bool>& codable) {
    const std::vector<AcPart> parts = PartsOf(splits);
    const size_t count = parts.size();
    tallies.assign(count, Tally{});
    codable.assign(count, true);
    // Sums by the position of a symbol's coefficient (for the parts from
    // position 1) and of the coefficient before it (for the parts above a
    // split); the first symbol of a part above a split goes to it directly.
    auto byEnd = std::make_unique<PositionSums>();
    auto byStart = std::make_unique<PositionSums>();
    std::vector<PartRun> runs(count);
    uint64_t tooLarge = 0;  // positions whose coefficient a first scan cannot code
    std::array<uint64_t, 64> correctionsAt{};

    const auto c = static_cast<size_t>(component);
    const fastdecode::FrameComponent& frameComponent = picture.frame.components[c];
    const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
    const uint64_t band = Span(1, 63);
    std::vector<uint64_t> spans(count);
    for (size_t i = 0; i < count; ++i)
        spans[i] = Span(parts[i].ss, parts[i].se);
    // Blocks with nothing in the band, not yet added to the parts' runs.
    uint32_t empty = 0;
    const auto addEmpty = [&] {
        if (empty == 0) return;
        for (size_t i = 0; i < count; ++i)
            runs[i].EmptyBlocks(empty, tallies[i].symbols[static_cast<size_t>(table)],
                                tallies[i].extraBits);
        empty = 0;
    };
    for (int row = 0; row < frameComponent.heightInBlocks; ++row) {
        const uint64_t* blockMasks = masks.Block(component, row, 0);
        for (int column = 0; column < frameComponent.widthInBlocks;
             ++column, blockMasks += kMaskLevels) {
            const uint64_t nonzero = blockMasks[al] & band;
            const uint64_t earlier = refinement ? blockMasks[al + 1] & band : 0;
            if (nonzero == 0) {
                ++empty;
                continue;
            }
            addEmpty();
            // The coefficients that code a symbol, and the zero ones.
            const uint64_t coded = nonzero & ~earlier;
            const uint64_t zero = band & ~nonzero;
            const int16_t* block = plane.Block(row, column);
            const auto extraOf = [&](int k) {
                if (refinement) return 1;
                const int size = std::bit_width(static_cast<unsigned>(std::abs(block[k]) >> al));
                if (size > kMaxAcBits) tooLarge |= uint64_t{1} << k;
                return size;
            };
            // The zeros a run counts between two positions (exclusive).
            // (A first scan's positions between two coded ones are all zero.)
            const auto zerosBetween = [&](int after, int before) {
                return refinement ? CountBits(zero & Span(after + 1, before - 1))
                                  : before - after - 1;
            };
            int previous = 0;
            for (uint64_t left = coded; left != 0; left &= left - 1) {
                const int k = std::countr_zero(left);
                const int extra = extraOf(k);
                const int zeros = zerosBetween(previous, k);
                byEnd->Add(k, zeros, refinement ? 1 : extra, extra);
                if (previous > 0) byStart->Add(previous, zeros, refinement ? 1 : extra, extra);
                previous = k;
            }
            if (refinement) {
                for (uint64_t left = earlier; left != 0; left &= left - 1)
                    ++correctionsAt[static_cast<size_t>(std::countr_zero(left))];
            }
            // Each part's first symbol above a split, and each part's run.
            for (size_t i = 0; i < count; ++i) {
                const AcPart part = parts[i];
                const uint64_t inPart = spans[i];
                const uint64_t codedHere = coded & inPart;
                std::array<long, 257>& symbols = tallies[i].symbols[static_cast<size_t>(table)];
                if (part.ss > 1 && codedHere != 0) {
                    const int k = std::countr_zero(codedHere);
                    const int extra = extraOf(k);
                    const int zeros = zerosBetween(part.ss - 1, k);
                    symbols[kZeroRun] += zeros >> 4;
                    ++symbols[static_cast<size_t>(((zeros & 15) << 4) | (refinement ? 1 : extra))];
                    tallies[i].extraBits += static_cast<uint64_t>(extra);
                }
                const int lastCoded =
                    codedHere != 0 ? 63 - std::countl_zero(codedHere) : part.ss - 1;
                const bool trailing = lastCoded < part.se;
                const uint32_t waiting =
                    refinement
                        ? static_cast<uint32_t>(CountBits(earlier & Span(lastCoded + 1, part.se)))
                        : 0;
                runs[i].Block(codedHere != 0, trailing, waiting, symbols, tallies[i].extraBits);
            }
        }
    }
    addEmpty();
    // The parts' sums from the positions'.
    for (size_t i = 0; i < count; ++i) {
        const AcPart part = parts[i];
        const PositionSums& sums = part.ss == 1 ? *byEnd : *byStart;
        // From position 1: the symbols ending at or before se; above a
        // split: the symbols whose coefficient before lies in the part.
        const int from = part.ss == 1 ? 1 : part.ss, to = part.ss == 1 ? part.se : 63;
        std::array<long, 257>& symbols = tallies[i].symbols[static_cast<size_t>(table)];
        for (int k = from; k <= to; ++k) {
            for (size_t s = 0; s < 257; ++s)
                symbols[s] += sums.symbols[static_cast<size_t>(k)][s];
            tallies[i].extraBits += sums.extraBits[static_cast<size_t>(k)];
            tallies[i].extraBits += correctionsAt[static_cast<size_t>(k)];
        }
        runs[i].Code(symbols, tallies[i].extraBits);
        if ((tooLarge & Span(part.ss, part.se)) != 0) codable[i] = false;
    }
}

}  // namespace korvane::progressive
