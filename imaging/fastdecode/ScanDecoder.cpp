#include "imaging/fastdecode/ScanDecoder.h"

#include "imaging/fastdecode/HuffmanTable.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace korvane::fastdecode {

namespace {

// Reading past a segment's end must stay inside the buffer: a block reads
// at most 64 codes of 16 bits with 15 extra bits each (and in a refinement
// scan 63 correction bits) before its overrun is noticed, after the block.
constexpr size_t kPadding = 512;

bool Unstuff(const unsigned char* data, size_t begin, size_t end, ScanSegments& out) {
    out.bytes.assign(end - begin + kPadding, 0);
    out.starts.assign(1, 0);
    size_t written = 0;
    int expectedRestart = 0;
    size_t pos = begin;
    while (pos < end) {
        const void* hit = std::memchr(data + pos, 0xFF, end - pos);
        const size_t at =
            hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : end;
        std::memcpy(out.bytes.data() + written, data + pos, at - pos);
        written += at - pos;
        if (at >= end) break;
        if (at + 1 >= end) return false;
        const int code = data[at + 1];
        if (code == 0) {
            out.bytes[written++] = 0xFF;
        } else if (code == 0xD0 + expectedRestart) {
            expectedRestart = (expectedRestart + 1) & 7;
            out.starts.push_back(written);
        } else {
            return false;  // fill bytes inside the data, or a restart out of sequence
        }
        pos = at + 2;
    }
    out.starts.push_back(written);
    return true;
}

// Bits MSB first from a zero-padded buffer; refills whole words.
class BitReader {
public:
    BitReader(const uint8_t* begin) : m_begin(begin), m_next(begin) {}

    // At least 56 bits held afterwards.
    void Refill() {
        uint64_t word;
        std::memcpy(&word, m_next, 8);
        m_bits |= __builtin_bswap64(word) >> m_count;
        m_next += (63 - m_count) >> 3;
        m_count |= 56;
    }
    uint32_t Peek(int n) const { return static_cast<uint32_t>(m_bits >> (64 - n)); }
    void Skip(int n) {
        m_bits <<= n;
        m_count -= n;
    }
    // n in 1..32, with the bits already held.
    uint32_t Get(int n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    int Bit() {
        if (m_count < 1) Refill();
        return static_cast<int>(Get(1));
    }
    int Held() const { return m_count; }
    // The bits held, the next one at the top.
    uint64_t Word() const { return m_bits; }
    size_t Consumed() const { return static_cast<size_t>(m_next - m_begin) * 8 - m_count; }

    // -1 for a code that the table does not hold.
    int Decode(const HuffmanTable& table) {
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

// Bit k set where the block's coefficient k (zigzag order) is nonzero.
uint64_t NonzeroMask(const int16_t* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        // Saturating packs keep every nonzero value nonzero.
        const __m128i bytes = _mm_packs_epi16(low, high);
        const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFF) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (block[k] != 0) mask |= uint64_t{1} << k;
    return mask;
#endif
}

int Extend(uint32_t bits, int size) {
    const int value = static_cast<int>(bits);
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

bool FitsCoefficient(long value) {
    return value >= -32768 && value <= 32767;
}

// What carries from block to block within one restart interval.
struct SegmentState {
    int dcPredictor[kMaxComponents] = {};
    unsigned endOfBandRun = 0;
};

class ScanRun {
public:
    ScanRun(const Frame& frame, const Scan& scan, CoefficientImage& image)
        : m_frame(frame), m_scan(scan), m_image(image) {
        const bool interleaved = scan.components.size() > 1;
        const FrameComponent& first = frame.components[scan.components[0]];
        m_mcusPerRow = interleaved ? frame.mcusWide : first.widthInBlocks;
        m_totalMcus =
            static_cast<long>(m_mcusPerRow) * (interleaved ? frame.mcusHigh : first.heightInBlocks);
    }

    bool BuildTables() {
        const bool progressive = m_frame.progressive;
        const bool usesDc = !progressive || (m_scan.ss == 0 && m_scan.ah == 0);
        const bool usesAc = !progressive || m_scan.ss > 0;
        for (size_t i = 0; i < m_scan.components.size(); ++i) {
            if (usesDc && !m_dc[i].Build(m_scan.dcDefinitions[m_scan.dcTable[i]], true))
                return false;
            if (usesAc && !m_ac[i].Build(m_scan.acDefinitions[m_scan.acTable[i]], false))
                return false;
        }
        return true;
    }

    long TotalMcus() const { return m_totalMcus; }
    void FollowWave(const ScanWave* wave) { m_wave = wave; }
    // The planes hold MCU rows [first, end) only; the rest is dropped.
    void KeepRows(int first, int end) {
        m_rowBase = first;
        m_rowEnd = end;
    }

    bool Segment(const ScanSegments& segments, size_t index) {
        const long interval = m_scan.restartInterval;
        const long first = interval ? static_cast<long>(index) * interval : 0;
        const long last = interval ? std::min(m_totalMcus, first + interval) : m_totalMcus;
        const uint8_t* begin = segments.bytes.data() + segments.starts[index];
        const size_t bits = (segments.starts[index + 1] - segments.starts[index]) * 8;
        if (!m_frame.progressive) return Run<&ScanRun::Sequential>(begin, bits, first, last);
        if (m_scan.ss == 0)
            return m_scan.ah == 0 ? Run<&ScanRun::DcFirst>(begin, bits, first, last)
                                  : Run<&ScanRun::DcRefine>(begin, bits, first, last);
        return m_scan.ah == 0 ? Run<&ScanRun::AcFirst>(begin, bits, first, last)
                              : Run<&ScanRun::AcRefine>(begin, bits, first, last);
    }

private:
    using BlockDecoder = bool (ScanRun::*)(BitReader&, SegmentState&, int, int16_t*);

    // The block decoder is a template argument, so that each kind of scan
    // gets its own loop with the decoder inlined.
    template <BlockDecoder decode>
    bool Run(const uint8_t* begin, size_t bits, long first, long last) {
        BitReader reader(begin);
        SegmentState state;
        const size_t slots = m_scan.components.size();
        for (long mcu = first; mcu < last; ++mcu) {
            const int column = static_cast<int>(mcu % m_mcusPerRow);
            const int row = static_cast<int>(mcu / m_mcusPerRow);
            if (m_wave && (column == 0 || mcu == first) && !AwaitRow(row)) return false;
            const bool kept = row >= m_rowBase && row < m_rowEnd;
            const int local = row - m_rowBase;
            // Each block is bounded: an MCU of ten blocks could read past the pad.
            if (slots == 1) {
                CoefficientPlane& plane = m_image.planes[m_scan.components[0]];
                int16_t* block = kept ? plane.Block(local, column) : Dropped();
                if (!(this->*decode)(reader, state, 0, block) || reader.Consumed() > bits)
                    return false;
            } else {
                for (size_t slot = 0; slot < slots; ++slot) {
                    const int c = m_scan.components[slot];
                    const FrameComponent& component = m_frame.components[c];
                    CoefficientPlane& plane = m_image.planes[c];
                    for (int y = 0; y < component.v; ++y)
                        for (int x = 0; x < component.h; ++x) {
                            int16_t* block = kept ? plane.Block(local * component.v + y,
                                                                column * component.h + x)
                                                  : Dropped();
                            if (!(this->*decode)(reader, state, static_cast<int>(slot), block) ||
                                reader.Consumed() > bits)
                                return false;
                        }
                }
            }
        }
        if (m_wave) Publish(m_frame.mcusHigh);
        // Whole bytes left over are what libjpeg reports as extraneous data.
        return bits - reader.Consumed() < 8;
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

    [[gnu::always_inline]] bool DcValue(BitReader& reader, SegmentState& state, int slot,
                                        int16_t* block) {
        reader.Refill();
        const int size = reader.Decode(m_dc[slot]);
        if (size < 0) return false;
        const int difference = size ? Extend(reader.Get(size), size) : 0;
        const long value = static_cast<long>(state.dcPredictor[slot]) + difference;
        const long scaled = value * (1L << m_scan.al);
        if (!FitsCoefficient(scaled)) return false;
        state.dcPredictor[slot] = static_cast<int>(value);
        block[0] = static_cast<int16_t>(scaled);
        return true;
    }

    [[gnu::always_inline]] bool Sequential(BitReader& reader, SegmentState& state, int slot,
                                           int16_t* block) {
        if (!DcValue(reader, state, slot, block)) return false;
        const HuffmanTable& table = m_ac[slot];
        for (int k = 1; k < 64; ++k) {
            reader.Refill();
            const int symbol = reader.Decode(table);
            if (symbol < 0) return false;
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size) {
                k += run;
                if (k > 63) return false;
                block[k] = static_cast<int16_t>(Extend(reader.Get(size), size));
            } else {
                if (run != 15) break;
                k += 15;
            }
        }
        return true;
    }

    [[gnu::always_inline]] bool DcFirst(BitReader& reader, SegmentState& state, int slot,
                                        int16_t* block) {
        return DcValue(reader, state, slot, block);
    }

    [[gnu::always_inline]] bool DcRefine(BitReader& reader, SegmentState&, int, int16_t* block) {
        if (reader.Bit()) block[0] = static_cast<int16_t>(block[0] | (1 << m_scan.al));
        return true;
    }

    [[gnu::always_inline]] bool AcFirst(BitReader& reader, SegmentState& state, int,
                                        int16_t* block) {
        if (state.endOfBandRun > 0) {
            --state.endOfBandRun;
            return true;
        }
        const HuffmanTable& table = m_ac[0];
        const int end = m_scan.se;
        for (int k = m_scan.ss; k <= end; ++k) {
            reader.Refill();
            const int symbol = reader.Decode(table);
            if (symbol < 0) return false;
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size) {
                k += run;
                if (k > end) return false;
                const long value =
                    static_cast<long>(Extend(reader.Get(size), size)) * (1L << m_scan.al);
                if (!FitsCoefficient(value)) return false;
                block[k] = static_cast<int16_t>(value);
            } else if (run == 15) {
                k += 15;
            } else {
                state.endOfBandRun = 1u << run;
                if (run) state.endOfBandRun += reader.Get(run);
                --state.endOfBandRun;
                break;
            }
        }
        return true;
    }

    // Correction bits for the nonzero coefficients in `which`, in order,
    // taken from the reader's word up to 32 at a time: a coefficient whose
    // bit is set moves away from zero unless it has that bit already.
    [[gnu::always_inline]] bool CorrectAll(BitReader& reader, int16_t* block, uint64_t which) {
        const int bit = 1 << m_scan.al;
        while (which) {
            if (reader.Held() < 32) reader.Refill();
            const uint64_t bits = reader.Word();
            int used = 0;
            for (; which && used < 32; which &= which - 1, ++used) {
                int16_t* coefficient = block + std::countr_zero(which);
                const int value = *coefficient;
                const int grow = static_cast<int>((bits >> (63 - used)) & 1) & ((value & bit) == 0);
                const int moved = value + grow * (value >= 0 ? bit : -bit);
                if (!FitsCoefficient(moved)) return false;
                *coefficient = static_cast<int16_t>(moved);
            }
            reader.Skip(used);
        }
        return true;
    }

    // libjpeg's decode_mcu_AC_refine, with the walk over the band's
    // coefficients done by masks: a new coefficient lands on the (run+1)th
    // zero from k, and every nonzero one passed on the way takes a bit.
    [[gnu::always_inline]] bool AcRefine(BitReader& reader, SegmentState& state, int,
                                         int16_t* block) {
        const int end = m_scan.se;
        const int plusOne = 1 << m_scan.al;
        const uint64_t band = (~uint64_t{0} >> (63 - end)) & (~uint64_t{0} << m_scan.ss);
        uint64_t nonzero = NonzeroMask(block) & band;
        int k = m_scan.ss;
        if (state.endOfBandRun == 0) {
            while (k <= end) {
                reader.Refill();
                const int symbol = reader.Decode(m_ac[0]);
                if (symbol < 0) return false;
                const int run = symbol >> 4;
                int value = 0;
                if (symbol & 15) {
                    if ((symbol & 15) != 1) return false;
                    value = reader.Get(1) ? plusOne : -plusOne;
                } else if (run != 15) {
                    state.endOfBandRun = 1u << run;
                    if (run) state.endOfBandRun += reader.Get(run);
                    break;
                }
                const uint64_t from = ~uint64_t{0} << k;
                uint64_t zeros = ~nonzero & band & from;
                for (int i = 0; i < run; ++i)
                    zeros &= zeros - 1;
                const int target = zeros ? std::countr_zero(zeros) : end + 1;
                const uint64_t before = target >= 64 ? ~uint64_t{0} : (uint64_t{1} << target) - 1;
                if (!CorrectAll(reader, block, nonzero & from & before)) return false;
                k = target;
                if (value) {
                    if (k > end) return false;
                    block[k] = static_cast<int16_t>(value);
                    nonzero |= uint64_t{1} << k;
                }
                ++k;
            }
        }
        if (state.endOfBandRun > 0) {
            if (k <= end && !CorrectAll(reader, block, nonzero & (~uint64_t{0} << k))) return false;
            --state.endOfBandRun;
        }
        return true;
    }

    const Frame& m_frame;
    const Scan& m_scan;
    CoefficientImage& m_image;
    HuffmanTable m_dc[kMaxComponents], m_ac[kMaxComponents];
    int m_mcusPerRow = 0;
    long m_totalMcus = 0;
    const ScanWave* m_wave = nullptr;
    int m_rowBase = 0;
    int m_rowEnd = INT32_MAX;
    alignas(16) int16_t m_dropped[64];
};

}  // namespace

bool PrepareSegments(const Frame& frame, const Scan& scan, const unsigned char* file,
                     ScanSegments& segments) {
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, segments)) return false;
    CoefficientImage none;
    const long total = ScanRun(frame, scan, none).TotalMcus();
    const long interval = scan.restartInterval;
    const size_t expected = interval ? static_cast<size_t>((total + interval - 1) / interval) : 1;
    return segments.starts.size() - 1 == expected;
}

bool DecodeScanRows(const Frame& frame, const Scan& scan, const ScanSegments& segments,
                    int firstRow, int endRow, CoefficientImage& band) {
    ScanRun run(frame, scan, band);
    if (!run.BuildTables()) return false;
    run.KeepRows(firstRow, endRow);
    const long perRow =
        frame.components.size() > 1 ? frame.mcusWide : frame.components[0].widthInBlocks;
    const long interval = scan.restartInterval ? scan.restartInterval : run.TotalMcus();
    const long firstMcu = firstRow * perRow;
    const long endMcu = std::min(run.TotalMcus(), endRow * perRow);
    for (long segment = firstMcu / interval; segment * interval < endMcu; ++segment)
        if (!run.Segment(segments, static_cast<size_t>(segment))) return false;
    return true;
}

bool DecodeScanInWave(const Frame& frame, const Scan& scan, const unsigned char* file,
                      CoefficientImage& image, const ScanWave& wave) {
    if (scan.restartInterval != 0) return false;
    ScanRun run(frame, scan, image);
    run.FollowWave(&wave);
    if (!run.BuildTables()) return false;
    ScanSegments segments;
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, segments)) return false;
    return segments.starts.size() == 2 && run.Segment(segments, 0);
}

bool DecodeScan(const Frame& frame, const Scan& scan, const unsigned char* file,
                CoefficientImage& image, bool parallel) {
    ScanRun run(frame, scan, image);
    if (!run.BuildTables()) return false;
    ScanSegments segments;
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, segments)) return false;
    const size_t count = segments.starts.size() - 1;
    const long interval = scan.restartInterval;
    const size_t expected =
        interval ? static_cast<size_t>((run.TotalMcus() + interval - 1) / interval) : 1;
    if (count != expected) return false;
    if (!parallel || count < 2) {
        for (size_t i = 0; i < count; ++i)
            if (!run.Segment(segments, i)) return false;
        return true;
    }
    std::atomic<bool> ok{true};
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end() && ok.load(std::memory_order_relaxed); ++i)
                if (!run.Segment(segments, i)) ok = false;
        });
    return ok;
}

}  // namespace korvane::fastdecode
