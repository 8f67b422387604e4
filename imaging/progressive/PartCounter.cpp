#include "imaging/progressive/PartCounter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>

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

// A first scan's coefficients by position, by the rank of the first split
// at or after the coefficient before them (one rank past the last split
// for none) and by size: the first symbols of the parts above the splits.
// Sizes 0..16: -32768 at al 0 has 16 bits (beyond reach, but counted).
constexpr int kSizes = 17;
class FirstAfterSplit {
public:
    explicit FirstAfterSplit(size_t splits)
        : m_ranks(splits + 1), m_counts(64 * m_ranks * kSizes, 0) {}
    uint32_t& At(int position, size_t rank, int size) {
        return m_counts[(static_cast<size_t>(position) * m_ranks + rank) * kSizes +
                        static_cast<size_t>(size)];
    }

private:
    size_t m_ranks;
    std::vector<uint32_t> m_counts;
};

// A run of `length` blocks whose correction bits never pass the limit (a
// first scan has none), coded as libjpeg codes it: a code each time it
// reaches the longest run a code holds, then what is left.
void CodeRunOf(uint64_t length, std::array<long, 257>& symbols, uint64_t& extraBits) {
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

// 64 blocks' masks turned into 64 positions' sets of blocks: afterwards bit
// b of bits[k] is what bit k of bits[b] was. Each step swaps the two
// off-diagonal quarters of every square of its width.
void Transpose(std::array<uint64_t, 64>& bits) {
    uint64_t low = 0x00000000FFFFFFFF;
    for (int width = 32; width != 0; width >>= 1, low ^= low << width)
        for (int i = 0; i < 64; i = (i + width + 1) & ~width) {
            const uint64_t swapped =
                ((bits[static_cast<size_t>(i)] >> width) ^ bits[static_cast<size_t>(i + width)]) &
                low;
            bits[static_cast<size_t>(i)] ^= swapped << width;
            bits[static_cast<size_t>(i + width)] ^= swapped;
        }
}

// One part's end-of-block runs. A block that codes a symbol in the part
// codes the run before it, so every run lies between two such blocks: it
// holds the first of them when its last position in the part codes no
// symbol, and every block after it. So only those blocks are looked at, 64
// at a time, and a run of blocks that cannot gather more correction bits
// than a run may wait for is one code of its length.
class PartRuns {
public:
    PartRuns(AcPart part, const uint64_t* masks, int al, bool refinement,
             std::array<long, 257>& symbols, uint64_t& extraBits)
        : m_span(Span(part.ss, part.se)),
          m_width(part.se - part.ss + 1),
          m_masks(masks),
          m_al(al),
          m_refinement(refinement),
          m_symbols(symbols),
          m_extraBits(extraBits) {}

    // The 64 blocks from `first`: codes, those that code a symbol in the
    // part; stops, those whose last position in the part codes one (so no
    // run starts with them).
    void Blocks(int64_t first, uint64_t codes, uint64_t stops) {
        if (codes == 0) return;
        // A block right after one that codes in the stretch: its run is
        // that block alone or nothing. (The stretch's first block takes the
        // general way.)
        const uint64_t follows = codes & (codes << 1);
        m_symbols[0] += CountBits(follows & ~(stops << 1));
        for (uint64_t gaps = codes & ~follows; gaps != 0; gaps &= gaps - 1) {
            const int b = std::countr_zero(gaps);
            const uint64_t earlier = codes & ((uint64_t{1} << b) - 1);
            if (earlier == 0) {
                Between(m_last, m_lastStops, first + b);
            } else {
                const int a = 63 - std::countl_zero(earlier);
                Between(first + a, ((stops >> a) & 1) != 0, first + b);
            }
        }
        const int last = 63 - std::countl_zero(codes);
        m_last = first + last;
        m_lastStops = ((stops >> last) & 1) != 0;
    }
    // The run left after the last of `blocks` blocks.
    void End(int64_t blocks) { Between(m_last, m_lastStops, blocks); }

private:
    // The runs of the blocks after block `from` (which codes a symbol, or
    // -1 for the scan's start) up to block `to`, which codes one or ends
    // the scan.
    void Between(int64_t from, bool fromStops, int64_t to) {
        const uint64_t length = static_cast<uint64_t>((fromStops ? 0 : 1) + (to - from - 1));
        if (length == 0) return;
        if (!m_refinement || length * static_cast<uint64_t>(m_width) <= kCorrectionLimit) {
            CodeRunOf(length, m_symbols, m_extraBits);
            return;
        }
        // Long enough that the correction bits waiting may pass the limit:
        // block by block, as the coder does.
        uint32_t run = 0;
        uint64_t waiting = 0;
        const auto code = [&] {
            const int size = std::bit_width(run) - 1;
            ++m_symbols[static_cast<size_t>(size << 4)];
            m_extraBits += static_cast<uint64_t>(size);
            run = 0;
            waiting = 0;
        };
        if (!fromStops) {
            const uint64_t* levels = m_masks + from * kMaskLevels;
            const uint64_t earlier = levels[m_al + 1] & m_span;
            const uint64_t fresh = levels[m_al] & m_span & ~earlier;
            const int lastFresh = 63 - std::countl_zero(fresh);
            run = 1;
            waiting = static_cast<uint64_t>(CountBits(earlier & ~Span(0, lastFresh)));
        }
        for (int64_t block = from + 1; block < to; ++block) {
            ++run;
            waiting +=
                static_cast<uint64_t>(CountBits(m_masks[block * kMaskLevels + m_al + 1] & m_span));
            if (run == kLongestRun || waiting > kCorrectionLimit) code();
        }
        if (run != 0) code();
    }

    uint64_t m_span;
    int m_width;
    const uint64_t* m_masks;
    int m_al;
    bool m_refinement;
    std::array<long, 257>& m_symbols;
    uint64_t& m_extraBits;
    int64_t m_last = -1;      // the last block seen that codes a symbol in the part
    bool m_lastStops = true;  // and whether its last position codes one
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
    uint64_t tooLarge = 0;  // positions whose coefficient a first scan cannot code
    std::array<uint64_t, 64> correctionsAt{};
    // The split positions, and the part above each.
    uint64_t splitPositions = 0;
    std::array<size_t, 64> partAbove{};
    for (size_t j = 0; j < splits.size(); ++j) {
        splitPositions |= uint64_t{1} << splits[j];
        partAbove[static_cast<size_t>(splits[j])] = 2 + 2 * j;
    }
    // A first scan's part above a split starts with the first coefficient
    // after it: a symbol that only depends on that coefficient, so each
    // coded coefficient is counted once by its position, its size and the
    // first split at or after the coefficient before it (the parts above
    // that split and every later one below it start with it).
    std::array<size_t, 64>
        firstSplitFrom{};  // by position: the index of the first split at or after
    for (int position = 0; position < 64; ++position)
        firstSplitFrom[static_cast<size_t>(position)] =
            static_cast<size_t>(CountBits(splitPositions & ((uint64_t{1} << position) - 1)));
    auto firstAfter = std::make_unique<FirstAfterSplit>(splits.size());
    // A refinement's part above a split starts with the zeros before its
    // first coded coefficient: the parts' first symbols by the split's rank
    // and those zeros.
    std::vector<std::array<uint32_t, 64>> refinedAbove(splits.size());

    const auto c = static_cast<size_t>(component);
    const fastdecode::FrameComponent& frameComponent = picture.frame.components[c];
    const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
    const uint64_t band = Span(1, 63);
    // The blocks' masks lie one after the other, row by row, in coding order.
    const uint64_t* blockMasks = masks.Block(component, 0, 0);
    std::vector<PartRuns> runs;
    runs.reserve(count);
    for (size_t i = 0; i < count; ++i)
        runs.emplace_back(parts[i], blockMasks, al, refinement,
                          tallies[i].symbols[static_cast<size_t>(table)], tallies[i].extraBits);

    const int64_t columns = frameComponent.widthInBlocks;
    const int64_t blocks = columns * frameComponent.heightInBlocks;
    std::array<uint64_t, 64> fresh;  // of 64 blocks, then by position
    for (int64_t first = 0; first < blocks; first += 64) {
        const int64_t inStretch = std::min<int64_t>(64, blocks - first);
        fresh.fill(0);
        int row = static_cast<int>(first / columns);
        int column = static_cast<int>(first % columns) - 1;
        for (int64_t b = 0; b < inStretch; ++b) {
            if (++column == columns) {
                column = 0;
                ++row;
            }
            const uint64_t* levels = blockMasks + (first + b) * kMaskLevels;
            const uint64_t nonzero = levels[al] & band;
            const uint64_t earlier = refinement ? levels[al + 1] & band : 0;
            if (nonzero == 0) continue;
            // The coefficients that code a symbol, and the zero ones.
            const uint64_t coded = nonzero & ~earlier;
            fresh[static_cast<size_t>(b)] = coded;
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
                byEnd->Add(k, zeros, extra);
                if (previous > 0) byStart->Add(previous, zeros, extra);
                if (!refinement) {
                    ++firstAfter->At(k, firstSplitFrom[static_cast<size_t>(previous)], extra);
                    previous = k;
                    continue;
                }
                // The parts above the splits from previous to k start with k.
                for (uint64_t above = splitPositions & ~((uint64_t{1} << previous) - 1) &
                                      ((uint64_t{1} << k) - 1);
                     above != 0; above &= above - 1) {
                    const int split = std::countr_zero(above);
                    ++refinedAbove[firstSplitFrom[static_cast<size_t>(split)]]
                                  [static_cast<size_t>(zerosBetween(split, k))];
                }
                previous = k;
            }
            for (uint64_t left = earlier; left != 0; left &= left - 1)
                ++correctionsAt[static_cast<size_t>(std::countr_zero(left))];
        }
        // Which blocks code a symbol in each part: those with a coded
        // coefficient in it, found from the sets of blocks by position.
        Transpose(fresh);
        std::array<uint64_t, 65> upTo{}, from{};  // blocks coding at 1..k, at k..63
        for (int k = 1; k <= 63; ++k)
            upTo[static_cast<size_t>(k)] =
                upTo[static_cast<size_t>(k - 1)] | fresh[static_cast<size_t>(k)];
        for (int k = 63; k >= 1; --k)
            from[static_cast<size_t>(k)] =
                from[static_cast<size_t>(k + 1)] | fresh[static_cast<size_t>(k)];
        for (size_t i = 0; i < count; ++i) {
            const AcPart part = parts[i];
            uint64_t codes = 0;
            if (part.ss == 1) {
                codes = upTo[static_cast<size_t>(part.se)];
            } else if (part.se == 63) {
                codes = from[static_cast<size_t>(part.ss)];
            } else {
                for (int k = part.ss; k <= part.se; ++k)
                    codes |= fresh[static_cast<size_t>(k)];
            }
            runs[i].Blocks(first, codes, fresh[static_cast<size_t>(part.se)]);
        }
    }
    for (PartRuns& run : runs)
        run.End(blocks);
    if (refinement) {
        size_t rank = 0;
        for (uint64_t left = splitPositions; left != 0; left &= left - 1, ++rank) {
            Tally& tally = tallies[partAbove[static_cast<size_t>(std::countr_zero(left))]];
            std::array<long, 257>& symbols = tally.symbols[static_cast<size_t>(table)];
            for (int zeros = 0; zeros < 64; ++zeros) {
                const uint32_t sum = refinedAbove[rank][static_cast<size_t>(zeros)];
                symbols[kZeroRun] += static_cast<long>(sum) * (zeros >> 4);
                symbols[static_cast<size_t>(((zeros & 15) << 4) | 1)] += sum;
                tally.extraBits += sum;
            }
        }
    } else {
        // The part above each split, from the lowest split up, takes the
        // coefficients after it whose coefficient before lies at or below it.
        std::array<std::array<uint32_t, kSizes>, 64> atOrBelow{};
        size_t rank = 0;
        for (uint64_t left = splitPositions; left != 0; left &= left - 1, ++rank) {
            const int split = std::countr_zero(left);
            Tally& tally = tallies[partAbove[static_cast<size_t>(split)]];
            std::array<long, 257>& symbols = tally.symbols[static_cast<size_t>(table)];
            for (int k = 1; k < 64; ++k)
                for (int size = 0; size < kSizes; ++size) {
                    uint32_t& sum = atOrBelow[static_cast<size_t>(k)][static_cast<size_t>(size)];
                    sum += firstAfter->At(k, rank, size);
                    if (k <= split || sum == 0) continue;
                    const int leading = k - split - 1;
                    symbols[kZeroRun] += static_cast<long>(sum) * (leading >> 4);
                    symbols[static_cast<size_t>(((leading & 15) << 4) | size)] += sum;
                    tally.extraBits += uint64_t{sum} * static_cast<uint64_t>(size);
                }
        }
    }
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
    for (size_t i = 0; i < count; ++i)
        if ((tooLarge & Span(parts[i].ss, parts[i].se)) != 0) codable[i] = false;
}

}  // namespace korvane::progressive
