#include "imaging/progressive/PartCounter.h"

#include <bit>
#include <cstdlib>

namespace korvane::progressive {

namespace {

constexpr int kZeroRun = 0xF0;
constexpr int kMaxAcBits = 10;
constexpr uint32_t kLongestRun = 0x7FFF;
constexpr uint32_t kCorrectionLimit = 1000 - 64 + 1;

// The set bits of a mask: one instruction in CountParts' clone for
// processors that have it (almost all x86-64 ones; the baseline has not).
inline int CountBits(uint64_t mask) {
    return std::popcount(mask);
}

// Positions lo..hi (inclusive) as a mask; empty when lo > hi.
uint64_t Span(int lo, int hi) {
    if (lo > hi) return 0;
    const uint64_t upTo = hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
    return upTo & ~((uint64_t{1} << lo) - 1);
}

// Symbol counts by position, 32 bits each (a position counts at most one
// symbol and three zero runs a block) to keep both tables in cache. Their
// extra bits are not kept: a coded symbol's extra bits are its size (its
// low four bits), a zero run has none.
struct PositionSums {
    std::array<std::array<uint32_t, 257>, 64> symbols{};

    void Add(int position, int zeros, int symbol) {
        std::array<uint32_t, 257>& at = symbols[static_cast<size_t>(position)];
        if (zeros > 15) at[kZeroRun] += static_cast<uint32_t>(zeros >> 4);
        ++at[static_cast<size_t>(((zeros & 15) << 4) | symbol)];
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
    void EmptyBlocks(uint64_t count, std::array<long, 257>& symbols, uint64_t& extraBits) {
        uint64_t total = run + count;
        while (total >= kLongestRun) {
            run = kLongestRun;
            Code(symbols, extraBits);
            total -= kLongestRun;
        }
        run = static_cast<uint32_t>(total);
    }
};

// A first scan's run of `length` blocks, coded as libjpeg codes it: a
// code each time it reaches the longest run a code holds, then what is left.
void CodeFirstScanRun(uint64_t length, std::array<long, 257>& symbols, uint64_t& extraBits) {
    constexpr int kLongestSize = 14;  // bit_width(kLongestRun) - 1
    for (; length >= kLongestRun; length -= kLongestRun) {
        ++symbols[kLongestSize << 4];
        extraBits += kLongestSize;
    }
    if (length == 0) return;
    const int size = std::bit_width(length) - 1;
    ++symbols[static_cast<size_t>(size << 4)];
    extraBits += static_cast<uint64_t>(size);
}

}  // namespace

std::vector<AcPart> PartsOf(const std::vector<int>& splits) {
    std::vector<AcPart> parts{{1, 63}};
    for (const int split : splits) {
        parts.push_back({1, split});
        parts.push_back({split + 1, 63});
    }
    return parts;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("popcnt", "default")]]
#endif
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
    std::vector<PartRun> runs(count);  // refinement scans
    // First scans: where each part's pending run starts, as a block index.
    // Every block since then lengthened it (a block that codes nothing in a
    // part only does that, and a first scan waits for no correction bits),
    // so only the blocks that code in a part touch its run.
    std::vector<uint64_t> runStart(count, 0);
    uint64_t blockIndex = 0;
    uint64_t tooLarge = 0;  // positions whose coefficient a first scan cannot code
    std::array<uint64_t, 64> correctionsAt{};

    const auto c = static_cast<size_t>(component);
    const fastdecode::FrameComponent& frameComponent = picture.frame.components[c];
    const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
    const uint64_t band = Span(1, 63);
    std::vector<uint64_t> spans(count);
    for (size_t i = 0; i < count; ++i)
        spans[i] = Span(parts[i].ss, parts[i].se);
    // Refinement scans: the first block each part's run has not taken yet.
    // The blocks since then have nothing in the part (no symbol, no
    // correction bit), so they only lengthen its run: they are added when
    // the part next has something, or at the end.
    std::vector<uint64_t> untouchedFrom(count, 0);
    const auto catchUp = [&](size_t i, uint64_t until) {
        if (until == untouchedFrom[i]) return;
        runs[i].EmptyBlocks(until - untouchedFrom[i],
                            tallies[i].symbols[static_cast<size_t>(table)], tallies[i].extraBits);
        untouchedFrom[i] = until;
    };
    for (int row = 0; row < frameComponent.heightInBlocks; ++row) {
        const uint64_t* blockMasks = masks.Block(component, row, 0);
        for (int column = 0; column < frameComponent.widthInBlocks;
             ++column, blockMasks += kMaskLevels, ++blockIndex) {
            const uint64_t nonzero = blockMasks[al] & band;
            const uint64_t earlier = refinement ? blockMasks[al + 1] & band : 0;
            if (nonzero == 0) continue;
            // The coefficients that code a symbol, and the zero ones.
            const uint64_t coded = nonzero & ~earlier;
            const uint64_t zero = band & ~nonzero;
            const int16_t* block = plane.Block(row, column);
            // The size of each coded coefficient, for the parts' first symbols too.
            std::array<int, 64> sizeAt;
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
                sizeAt[static_cast<size_t>(k)] = extra;
                const int zeros = zerosBetween(previous, k);
                byEnd->Add(k, zeros, extra);
                if (previous > 0) byStart->Add(previous, zeros, extra);
                previous = k;
            }
            if (refinement) {
                for (uint64_t left = earlier; left != 0; left &= left - 1)
                    ++correctionsAt[static_cast<size_t>(std::countr_zero(left))];
            }
            if (!refinement) {
                // A part codes in the block when the block has a coefficient
                // in it; its run then ends, and a new one starts with the
                // block when its last position is zero.
                const int lowest = std::countr_zero(coded);
                const int highest = 63 - std::countl_zero(coded);
                const auto codes = [&](size_t i, bool trailing) {
                    CodeFirstScanRun(blockIndex - runStart[i],
                                     tallies[i].symbols[static_cast<size_t>(table)],
                                     tallies[i].extraBits);
                    runStart[i] = trailing ? blockIndex : blockIndex + 1;
                };
                codes(0, highest < 63);
                for (size_t j = 0; j < splits.size(); ++j) {
                    const int split = splits[j];
                    if (lowest <= split) codes(1 + 2 * j, ((coded >> split) & 1) == 0);
                    if (highest <= split) continue;
                    // The high part's first symbol counts its zeros from split + 1.
                    const size_t high = 2 + 2 * j;
                    const int k = std::countr_zero(coded & ~Span(0, split));
                    const int size = sizeAt[static_cast<size_t>(k)];
                    const int zeros = k - split - 1;
                    std::array<long, 257>& symbols =
                        tallies[high].symbols[static_cast<size_t>(table)];
                    symbols[kZeroRun] += zeros >> 4;
                    ++symbols[static_cast<size_t>(((zeros & 15) << 4) | size)];
                    tallies[high].extraBits += static_cast<uint64_t>(size);
                    codes(high, highest < 63);
                }
                continue;
            }
            // Refinement: each part's first symbol above a split, and each
            // part's run.
            for (size_t i = 0; i < count; ++i) {
                const uint64_t inPart = spans[i];
                if ((nonzero & inPart) == 0) continue;
                catchUp(i, blockIndex);
                untouchedFrom[i] = blockIndex + 1;
                const AcPart part = parts[i];
                const uint64_t codedHere = coded & inPart;
                std::array<long, 257>& symbols = tallies[i].symbols[static_cast<size_t>(table)];
                if (part.ss > 1 && codedHere != 0) {
                    const int k = std::countr_zero(codedHere);
                    const int extra = sizeAt[static_cast<size_t>(k)];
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
    if (refinement)
        for (size_t i = 0; i < count; ++i)
            catchUp(i, blockIndex);
    // The parts' sums from the positions': a part from position 1 takes the
    // symbols ending at or before its se, a part above a split the symbols
    // whose coefficient before lies in it (and both the correction bits of
    // their positions). So one sum runs up the positions and one down, and
    // each part takes the sum where it ends or starts.
    std::array<long, 257> running;
    uint64_t runningExtra = 0;
    const auto take = [&](const PositionSums& sums, int k) {
        for (size_t s = 0; s < 257; ++s) {
            const uint32_t counted = sums.symbols[static_cast<size_t>(k)][s];
            running[s] += counted;
            runningExtra += uint64_t{counted} * (s & 15);
        }
        runningExtra += correctionsAt[static_cast<size_t>(k)];
    };
    const auto give = [&](size_t i) {
        std::array<long, 257>& symbols = tallies[i].symbols[static_cast<size_t>(table)];
        for (size_t s = 0; s < 257; ++s)
            symbols[s] += running[s];
        tallies[i].extraBits += runningExtra;
    };
    running.fill(0);
    for (int k = 1; k <= 63; ++k) {
        take(*byEnd, k);
        for (size_t i = 0; i < count; ++i)
            if (parts[i].ss == 1 && parts[i].se == k) give(i);
    }
    running.fill(0);
    runningExtra = 0;
    for (int k = 63; k > 1; --k) {
        take(*byStart, k);
        for (size_t i = 0; i < count; ++i)
            if (parts[i].ss == k) give(i);
    }
    for (size_t i = 0; i < count; ++i) {
        const AcPart part = parts[i];
        std::array<long, 257>& symbols = tallies[i].symbols[static_cast<size_t>(table)];
        if (refinement) {
            runs[i].Code(symbols, tallies[i].extraBits);
        } else {
            CodeFirstScanRun(blockIndex - runStart[i], symbols, tallies[i].extraBits);
        }
        if ((tooLarge & Span(part.ss, part.se)) != 0) codable[i] = false;
    }
}

}  // namespace korvane::progressive
