// Compiled once per instruction set by Highway's foreach_target: the
// refinement scans use BMI2's bit deposit where the target has it.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/fastdecode/SegmentDecoder.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/fastdecode/SegmentDecoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#if HWY_ARCH_X86
#include <immintrin.h>
#endif
#include <climits>

HWY_BEFORE_NAMESPACE();
namespace korvane::fastdecode {
namespace HWY_NAMESPACE {

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KORVANE_SEGMENT_BMI2 1
#else
#define KORVANE_SEGMENT_BMI2 0
#endif

// Bits MSB first from a zero-padded buffer; refills whole words.
class BitReader {
public:
    explicit BitReader(const uint8_t* begin) : m_begin(begin), m_next(begin) {}

    // At least 56 bits held afterwards.
    HWY_INLINE void Refill() {
        uint64_t word;
        std::memcpy(&word, m_next, 8);
        m_bits |= __builtin_bswap64(word) >> m_count;
        m_next += (63 - m_count) >> 3;
        m_count |= 56;
    }
    HWY_INLINE uint32_t Peek(int n) const { return static_cast<uint32_t>(m_bits >> (64 - n)); }
    HWY_INLINE void Skip(int n) {
        m_bits <<= n;
        m_count -= n;
    }
    // n in 1..32, with the bits already held.
    HWY_INLINE uint32_t Get(int n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    // n in 0..32, with the bits already held.
    HWY_INLINE uint32_t GetUpTo32(int n) {
        const auto value = static_cast<uint32_t>((m_bits >> 1) >> (63 - n));
        Skip(n);
        return value;
    }
    HWY_INLINE int Bit() {
        if (m_count < 1) Refill();
        return static_cast<int>(Get(1));
    }
    HWY_INLINE int Held() const { return m_count; }
    size_t Consumed() const { return static_cast<size_t>(m_next - m_begin) * 8 - m_count; }

    // -1 for a code that the table does not hold.
    HWY_INLINE int Decode(const HuffmanTable& table) {
        const int entry = table.lookup[Peek(HuffmanTable::kLookupBits)];
        if (entry) {
            Skip(entry >> 8);
            return entry & 0xFF;
        }
        const uint32_t code16 = Peek(16);
        for (int length = HuffmanTable::kLookupBits + 1; length <= 16; ++length) {
            const int32_t code = static_cast<int32_t>(code16 >> (16 - length));
            if (code <= table.maxCode[length]) {
                Skip(length);
                return table.symbols[(code + table.valueOffset[length]) & 0xFF];
            }
        }
        return -1;
    }

private:
    const uint8_t* m_begin;
    const uint8_t* m_next;
    uint64_t m_bits = 0;
    int m_count = 0;
};

// An AC symbol with what follows it: run, size and value as the combined
// table gives them (the value already scaled), or taken the slow way.
struct AcStep {
    int run;
    int size;
    int value;  // the coefficient, or for an end-of-band symbol its run
};

// The extra bits of an AC symbol whose run and size are in `step`;
// false where the shifted value leaves 16 bits.
HWY_INLINE bool TakeExtraBits(BitReader& reader, int shift, bool eobRuns, AcStep& step) {
    if (step.size) {
        const int bits = static_cast<int>(reader.Get(step.size));
        const int extended = bits < (1 << (step.size - 1)) ? bits - (1 << step.size) + 1 : bits;
        // Beyond 16 bits only where shifted: left to the caller's check.
        step.value = static_cast<int>(static_cast<long>(extended) * (1L << shift));
        if (step.value < -32768 || step.value > 32767) return false;
    } else if (step.run < 15) {
        step.value = 1;
        if (eobRuns) {
            step.value = 1 << step.run;
            if (step.run) step.value += static_cast<int>(reader.Get(step.run));
        }
    } else {
        step.value = 0;
    }
    return true;
}

// False for a code the table does not hold.
HWY_INLINE bool NextAc(BitReader& reader, const HuffmanTable& table,
                       const CombinedAcTable& combined, int shift, bool eobRuns, AcStep& step) {
    const uint32_t entry = combined.entries[reader.Peek(CombinedAcTable::kBits)];
    if (entry) {
        reader.Skip(static_cast<int>(entry & 0x1F));
        step.run = static_cast<int>(entry >> 12) & 15;
        step.size = static_cast<int>(entry >> 8) & 15;
        if (entry & CombinedAcTable::kCodeOnly) [[unlikely]]
            return TakeExtraBits(reader, shift, eobRuns, step);
        step.value = step.size ? static_cast<int16_t>(entry >> 16) : static_cast<int>(entry >> 16);
        return true;
    }
    const int symbol = reader.Decode(table);
    if (symbol < 0) return false;
    step.run = symbol >> 4;
    step.size = symbol & 15;
    return TakeExtraBits(reader, shift, eobRuns, step);
}

// Bit 63 - k set where the block's coefficient k (zigzag order) is
// nonzero: the coefficients in coding order are the bits from the top.
HWY_INLINE uint64_t NonzeroMaskFromTop(const int16_t* block) {
    uint64_t mask = 0;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
    // The bytes of 16 coefficients in reverse order: the last one's bit first.
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        // Saturating packs keep every nonzero value nonzero.
        const __m128i bytes = _mm_shuffle_epi8(_mm_packs_epi16(low, high), reverse);
        const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFF) << (48 - 16 * i);
    }
    return mask;
#elif defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        // Saturating packs keep every nonzero value nonzero.
        const __m128i bytes = _mm_packs_epi16(low, high);
        const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFF) << (16 * i);
    }
#else
    for (int k = 0; k < 64; ++k)
        if (block[k] != 0) mask |= uint64_t{1} << k;
#endif
    // Reversed: coefficient k from bit k to bit 63 - k.
    mask = __builtin_bswap64(mask);
    mask = ((mask >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((mask & 0x0F0F0F0F0F0F0F0Full) << 4);
    mask = ((mask >> 2) & 0x3333333333333333ull) | ((mask & 0x3333333333333333ull) << 2);
    mask = ((mask >> 1) & 0x5555555555555555ull) | ((mask & 0x5555555555555555ull) << 1);
    return mask;
}

// The set bits of `mask` from the lowest, filled with the bits of `source`
// from its lowest.
HWY_INLINE uint64_t Deposit(uint64_t source, uint64_t mask) {
#if KORVANE_SEGMENT_BMI2
    return _pdep_u64(source, mask);
#else
    uint64_t result = 0;
    for (uint64_t bit = 1; mask; bit += bit, mask &= mask - 1)
        if (source & bit) result |= mask & (~mask + 1);
    return result;
#endif
}

// The n-th lowest set bit of `mask` alone (n from 0), or 0 without one.
HWY_INLINE uint64_t NthLowestBit(uint64_t mask, int n) {
#if KORVANE_SEGMENT_BMI2
    return _pdep_u64(uint64_t{1} << n, mask);
#else
    for (int i = 0; i < n && mask; ++i)
        mask &= mask - 1;
    return mask & (~mask + 1);
#endif
}

// Takes a correction bit for each coefficient of `which` (bits from the
// top, as NonzeroMaskFromTop) in coding order, and returns those whose bit
// is set.
HWY_INLINE uint64_t TakeCorrections(BitReader& reader, uint64_t which) {
    uint64_t set = 0;
    int count = std::popcount(which);
    while (count > 0) {
        const int now = count < 32 ? count : 32;
        if (reader.Held() < now) reader.Refill();
        const uint64_t bits = reader.Get(now);
        // The first coefficients in coding order are the highest bits.
        const uint64_t rest = count > now ? NthLowestBit(which, count - now) : 0;
        const uint64_t taken = rest ? which & ~(rest - 1) : which;
        set |= Deposit(bits, taken);
        which &= ~taken;
        count -= now;
    }
    return set;
}

// Moves each coefficient of `grow` (bits from the top) away from zero by
// `bit` unless it has that bit already; false where one would leave 16 bits.
// One coefficient at a time: other scans write the block's coefficients
// outside the band at the same time.
HWY_INLINE bool ApplyCorrections(int16_t* block, uint64_t grow, int bit) {
    for (; grow; grow &= grow - 1) {
        int16_t* coefficient = block + (63 - std::countr_zero(grow));
        const int value = *coefficient;
        const int moved = value + ((value & bit) ? 0 : (value >= 0 ? bit : -bit));
        if (moved < -32768) return false;
        *coefficient = static_cast<int16_t>(moved);
    }
    return true;
}

// What carries from block to block within one restart interval.
struct SegmentState {
    int dcPredictor[kMaxComponents] = {};
    unsigned endOfBandRun = 0;
};

class SegmentRun final : public SegmentCursor {
public:
    SegmentRun(const ScanContext& context, const ScanSegments& segments, size_t index)
        : m_context(context),
          m_frame(context.frame),
          m_scan(context.scan),
          m_image(context.image),
          m_wave(context.wave),
          m_reader(segments.bytes.data() + segments.starts[index]),
          m_bits((segments.starts[index + 1] - segments.starts[index]) * 8) {
        const long interval = m_scan.restartInterval;
        const long total = m_context.totalMcus;
        m_first = interval ? static_cast<long>(index) * interval : 0;
        m_last = interval ? std::min(total, m_first + interval) : total;
        m_mcu = m_first;
        m_column = static_cast<int>(m_first % m_context.mcusPerRow);
        m_row = static_cast<int>(m_first / m_context.mcusPerRow);
    }

    bool DecodeRows(int endRow) override {
        if (!m_frame.progressive) return Run<&SegmentRun::Sequential>(endRow);
        if (m_scan.ss == 0)
            return m_scan.ah == 0 ? Run<&SegmentRun::DcFirst>(endRow)
                                  : Run<&SegmentRun::DcRefine>(endRow);
        return m_scan.ah == 0 ? Run<&SegmentRun::AcFirst>(endRow)
                              : Run<&SegmentRun::AcRefine>(endRow);
    }

    bool Finish() override {
        if (m_mcu != m_last) return false;
        if (m_wave) Publish(m_frame.mcusHigh);
        // Whole bytes left over are what libjpeg reports as extraneous data.
        return m_bits - m_reader.Consumed() < 8;
    }

private:
    using BlockDecoder = bool (SegmentRun::*)(BitReader&, SegmentState&, int, int16_t*);

    // The block decoder is a template argument, so that each kind of scan
    // gets its own loop with the decoder inlined.
    template <BlockDecoder decode>
    bool Run(int endRow) {
        // Copies for the loop, kept on the way out: the reader's bits stay in
        // registers instead of going through memory at every code, which the
        // calls of the loop's rare paths would otherwise force.
        BitReader reader = m_reader;
        SegmentState state = m_state;
        const size_t slots = m_scan.components.size();
        const int mcusPerRow = m_context.mcusPerRow;
        const size_t bits = m_bits;
        // Counted, not divided, MCU by MCU.
        int column = m_column;
        int row = m_row;
        long mcu = m_mcu;
        bool decoded = true;
        for (; decoded && mcu < m_last && row < endRow; ++mcu) {
            if (m_wave && (column == 0 || mcu == m_first) && !AwaitRow(row)) {
                decoded = false;
                break;
            }
            const bool kept = row >= m_context.rowBase && row < m_context.rowEnd;
            const int local = row - m_context.rowBase;
            // Each block is bounded: an MCU of ten blocks could read past the pad.
            if (slots == 1) {
                CoefficientPlane& plane = m_image.planes[m_scan.components[0]];
                int16_t* block = kept ? plane.Block(local, column) : Dropped();
                __builtin_prefetch(block + 64 * 8, 1);
                __builtin_prefetch(block + 64 * 8 + 32, 1);
                decoded = (this->*decode)(reader, state, 0, block) && reader.Consumed() <= bits;
            } else {
                for (size_t slot = 0; decoded && slot < slots; ++slot) {
                    const int c = m_scan.components[slot];
                    const FrameComponent& component = m_frame.components[c];
                    CoefficientPlane& plane = m_image.planes[c];
                    for (int y = 0; decoded && y < component.v; ++y)
                        for (int x = 0; decoded && x < component.h; ++x) {
                            int16_t* block = kept ? plane.Block(local * component.v + y,
                                                                column * component.h + x)
                                                  : Dropped();
                            decoded =
                                (this->*decode)(reader, state, static_cast<int>(slot), block) &&
                                reader.Consumed() <= bits;
                        }
                }
            }
            if (++column == mcusPerRow) {
                column = 0;
                ++row;
            }
        }
        m_reader = reader;
        m_state = state;
        m_column = column;
        m_row = row;
        m_mcu = mcu;
        return decoded;
    }

    // A zeroed block for an MCU outside the rows kept.
    int16_t* Dropped() {
        std::memset(m_dropped, 0, sizeof m_dropped);
        return m_dropped;
    }

    void Publish(int frameRows) {
        m_wave->progress->store(frameRows, std::memory_order_release);
        if (m_wave->published) m_wave->published();
    }

    // Publishes the rows before `row` and waits for the predecessors to
    // finish the frame row that holds it.
    bool AwaitRow(int row) {
        const int rowsPerFrameRow =
            m_scan.components.size() > 1 ? 1 : m_frame.components[m_scan.components[0]].v;
        const int frameRow = row / rowsPerFrameRow;
        Publish(frameRow);
        for (const std::atomic<int>* predecessor : m_wave->predecessors) {
            while (predecessor->load(std::memory_order_acquire) <= frameRow) {
                if (m_wave->abandoned->load(std::memory_order_relaxed)) return false;
                std::this_thread::yield();
            }
        }
        return true;
    }

    HWY_INLINE bool DcValue(BitReader& reader, SegmentState& state, int slot, int16_t* block) {
        reader.Refill();
        const int size = reader.Decode(m_context.dc[slot]);
        if (size < 0) return false;
        int difference = 0;
        if (size) {
            const int bits = static_cast<int>(reader.Get(size));
            difference = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
        }
        const long value = static_cast<long>(state.dcPredictor[slot]) + difference;
        const long scaled = value * (1L << m_scan.al);
        if (scaled < -32768 || scaled > 32767) return false;
        state.dcPredictor[slot] = static_cast<int>(value);
        block[0] = static_cast<int16_t>(scaled);
        return true;
    }

    HWY_INLINE bool Sequential(BitReader& reader, SegmentState& state, int slot, int16_t* block) {
        // The planes of a sequential frame may come unzeroed
        // (DecodeCoefficients): each block is written whole here, once.
        std::memset(block, 0, 64 * sizeof(int16_t));
        if (!DcValue(reader, state, slot, block)) return false;
        const HuffmanTable& table = m_context.ac[slot];
        const CombinedAcTable& combined = m_context.combined[slot];
        for (int k = 1; k < 64; ++k) {
            reader.Refill();
            AcStep step;
            if (!NextAc(reader, table, combined, 0, false, step)) return false;
            if (step.size) {
                k += step.run;
                if (k > 63) return false;
                block[k] = static_cast<int16_t>(step.value);
            } else {
                if (step.run != 15) break;
                k += 15;
            }
        }
        return true;
    }

    HWY_INLINE bool DcFirst(BitReader& reader, SegmentState& state, int slot, int16_t* block) {
        return DcValue(reader, state, slot, block);
    }

    HWY_INLINE bool DcRefine(BitReader& reader, SegmentState&, int, int16_t* block) {
        if (reader.Bit()) block[0] = static_cast<int16_t>(block[0] | (1 << m_scan.al));
        return true;
    }

    HWY_INLINE bool AcFirst(BitReader& reader, SegmentState& state, int, int16_t* block) {
        if (state.endOfBandRun > 0) {
            --state.endOfBandRun;
            return true;
        }
        const HuffmanTable& table = m_context.ac[0];
        const CombinedAcTable& combined = m_context.combined[0];
        const int end = m_scan.se;
        for (int k = m_scan.ss; k <= end; ++k) {
            reader.Refill();
            AcStep step;
            if (!NextAc(reader, table, combined, m_scan.al, true, step)) return false;
            if (step.size) {
                k += step.run;
                if (k > end) return false;
                block[k] = static_cast<int16_t>(step.value);
            } else if (step.run == 15) {
                k += 15;
            } else {
                state.endOfBandRun = static_cast<unsigned>(step.value) - 1;
                break;
            }
        }
        return true;
    }

    // libjpeg's decode_mcu_AC_refine, with the walk over the band's
    // coefficients done by masks (bit 63 - k for coefficient k): a new
    // coefficient lands on the (run+1)th zero from k, and every nonzero one
    // passed on the way takes a correction bit. The corrections are applied
    // together at the end of the block.
    HWY_INLINE bool AcRefine(BitReader& reader, SegmentState& state, int, int16_t* block) {
        const int end = m_scan.se;
        const int plusOne = 1 << m_scan.al;
        const uint64_t band = (~uint64_t{0} >> m_scan.ss) & (~uint64_t{0} << (63 - end));
        const uint64_t nonzero = NonzeroMaskFromTop(block) & band;
        const HuffmanTable& table = m_context.ac[0];
        const CombinedAcTable& combined = m_context.combined[0];
        uint64_t grow = 0;
        // The band's coefficients not yet passed, zero and nonzero, and the
        // count of the zeros, kept by arithmetic: the next symbol's bits
        // then wait for one bit deposit and one count, not three steps.
        uint64_t zerosLeft = ~nonzero & band;
        uint64_t nonzeroLeft = nonzero;
        int zeroCount = std::popcount(zerosLeft);
        if (state.endOfBandRun == 0) {
            while (zerosLeft | nonzeroLeft) {
                reader.Refill();
                AcStep step;
                if (!NextAc(reader, table, combined, m_scan.al, true, step)) return false;
                if (step.size) {
                    if (step.size != 1) return false;
                } else if (step.run != 15) {
                    state.endOfBandRun = static_cast<unsigned>(step.value);
                    break;
                }
                const uint64_t target =
                    zeroCount > step.run ? NthLowestBit(zerosLeft, zeroCount - 1 - step.run) : 0;
                // The coefficients after the target; none without one.
                const uint64_t after = target ? target - 1 : 0;
                const uint64_t passed = nonzeroLeft & ~after;
                // Refilled for this symbol, which took at most 17 bits: 32
                // correction bits are held, taken without a branch.
                const int count = std::popcount(passed);
                if (count <= 32) [[likely]]
                    grow |= Deposit(reader.GetUpTo32(count), passed);
                else
                    grow |= TakeCorrections(reader, passed);
                if (step.size) {
                    if (!target) return false;
                    block[std::countl_zero(target)] =
                        static_cast<int16_t>(step.value > 0 ? plusOne : -plusOne);
                }
                zerosLeft &= after;
                nonzeroLeft &= after;
                zeroCount -= step.run + 1;
            }
        }
        if (state.endOfBandRun > 0) {
            if (nonzeroLeft) grow |= TakeCorrections(reader, nonzeroLeft);
            --state.endOfBandRun;
        }
        return grow == 0 || ApplyCorrections(block, grow, plusOne);
    }

    const ScanContext& m_context;
    const Frame& m_frame;
    const Scan& m_scan;
    CoefficientImage& m_image;
    const ScanWave* m_wave;
    BitReader m_reader;
    SegmentState m_state;
    size_t m_bits;
    long m_first = 0, m_last = 0, m_mcu = 0;
    int m_column = 0, m_row = 0;
    alignas(16) int16_t m_dropped[64];
};

bool DecodeSegmentPerTarget(const ScanContext& context, const ScanSegments& segments,
                            size_t index) {
    SegmentRun run(context, segments, index);
    return run.DecodeRows(INT_MAX) && run.Finish();
}

std::unique_ptr<SegmentCursor> OpenSegmentPerTarget(const ScanContext& context,
                                                    const ScanSegments& segments, size_t index) {
    return std::make_unique<SegmentRun>(context, segments, index);
}

#undef KORVANE_SEGMENT_BMI2

}  // namespace HWY_NAMESPACE
}  // namespace korvane::fastdecode
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::fastdecode {

HWY_EXPORT(DecodeSegmentPerTarget);
HWY_EXPORT(OpenSegmentPerTarget);

ScanContext::ScanContext(const Frame& frame_, const Scan& scan_, CoefficientImage& image_)
    : frame(frame_), scan(scan_), image(image_) {
    const bool interleaved = scan.components.size() > 1;
    const FrameComponent& first = frame.components[scan.components[0]];
    mcusPerRow = interleaved ? frame.mcusWide : first.widthInBlocks;
    totalMcus =
        static_cast<long>(mcusPerRow) * (interleaved ? frame.mcusHigh : first.heightInBlocks);
}

bool ScanContext::BuildTables() {
    const bool progressive = frame.progressive;
    const bool usesDc = !progressive || (scan.ss == 0 && scan.ah == 0);
    const bool usesAc = !progressive || scan.ss > 0;
    for (size_t i = 0; i < scan.components.size(); ++i) {
        if (usesDc && !dc[i].Build(scan.dcDefinitions[scan.dcTable[i]], true)) return false;
        if (!usesAc) continue;
        const HuffmanDefinition& definition = scan.acDefinitions[scan.acTable[i]];
        if (!ac[i].Build(definition, false)) return false;
        // A refinement scan codes new coefficients of one bit only.
        const bool refine = progressive && scan.ah != 0;
        combined[i].Build(definition, progressive ? scan.al : 0, refine ? 1 : 15, progressive);
    }
    return true;
}

bool DecodeSegment(const ScanContext& context, const ScanSegments& segments, size_t index) {
    return HWY_DYNAMIC_DISPATCH(DecodeSegmentPerTarget)(context, segments, index);
}

std::unique_ptr<SegmentCursor> OpenSegment(const ScanContext& context, const ScanSegments& segments,
                                           size_t index) {
    return HWY_DYNAMIC_DISPATCH(OpenSegmentPerTarget)(context, segments, index);
}

}  // namespace korvane::fastdecode
#endif
