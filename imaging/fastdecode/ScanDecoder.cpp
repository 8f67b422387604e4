#include "imaging/fastdecode/ScanDecoder.h"

#include "imaging/fastdecode/HuffmanTable.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace korvane::fastdecode {

namespace {

// Zigzag position -> natural position within a block.
constexpr uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Reading past a segment's end must stay inside the buffer: a block reads
// at most 64 codes of 31 bits before its overrun is noticed.
constexpr size_t kPadding = 512;

// The scan's data without byte stuffing, cut at its restart markers.
struct Segments {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;  // one per segment, then the end of the last
};

bool Unstuff(const unsigned char* data, size_t begin, size_t end, Segments& out) {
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
    // n in 1..16, with the bits already held.
    uint32_t Get(int n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    int Bit() {
        if (m_count < 1) Refill();
        return static_cast<int>(Get(1));
    }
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
            if (usesDc && !m_dc[i].Build(m_scan.dcSpecs[m_scan.dcTable[i]], true)) return false;
            if (usesAc && !m_ac[i].Build(m_scan.acSpecs[m_scan.acTable[i]], false)) return false;
        }
        return true;
    }

    long TotalMcus() const { return m_totalMcus; }

    bool Segment(const Segments& segments, size_t index) {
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
            if (slots == 1) {
                CoefficientPlane& plane = m_image.planes[m_scan.components[0]];
                if (!(this->*decode)(reader, state, 0, plane.Block(row, column))) return false;
            } else {
                for (size_t slot = 0; slot < slots; ++slot) {
                    const int c = m_scan.components[slot];
                    const FrameComponent& component = m_frame.components[c];
                    CoefficientPlane& plane = m_image.planes[c];
                    for (int y = 0; y < component.v; ++y)
                        for (int x = 0; x < component.h; ++x)
                            if (!(this->*decode)(
                                    reader, state, static_cast<int>(slot),
                                    plane.Block(row * component.v + y, column * component.h + x)))
                                return false;
                }
            }
            if (reader.Consumed() > bits) return false;
        }
        // Whole bytes left over are what libjpeg reports as extraneous data.
        return bits - reader.Consumed() < 8;
    }

    bool DcValue(BitReader& reader, SegmentState& state, int slot, int16_t* block) {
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

    bool Sequential(BitReader& reader, SegmentState& state, int slot, int16_t* block) {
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
                block[kNaturalOrder[k]] = static_cast<int16_t>(Extend(reader.Get(size), size));
            } else {
                if (run != 15) break;
                k += 15;
            }
        }
        return true;
    }

    bool DcFirst(BitReader& reader, SegmentState& state, int slot, int16_t* block) {
        return DcValue(reader, state, slot, block);
    }

    bool DcRefine(BitReader& reader, SegmentState&, int, int16_t* block) {
        if (reader.Bit()) block[0] = static_cast<int16_t>(block[0] | (1 << m_scan.al));
        return true;
    }

    bool AcFirst(BitReader& reader, SegmentState& state, int, int16_t* block) {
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
                block[kNaturalOrder[k]] = static_cast<int16_t>(value);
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

    // One correction bit for a coefficient already nonzero.
    bool Correct(BitReader& reader, int16_t* coefficient) {
        if (!reader.Bit()) return true;
        const int bit = 1 << m_scan.al;
        if ((*coefficient & bit) != 0) return true;
        const long value = *coefficient >= 0 ? long{*coefficient} + bit : long{*coefficient} - bit;
        if (!FitsCoefficient(value)) return false;
        *coefficient = static_cast<int16_t>(value);
        return true;
    }

    bool AcRefine(BitReader& reader, SegmentState& state, int, int16_t* block) {
        const int end = m_scan.se;
        const int plusOne = 1 << m_scan.al;
        int k = m_scan.ss;
        if (state.endOfBandRun == 0) {
            for (; k <= end; ++k) {
                reader.Refill();
                const int symbol = reader.Decode(m_ac[0]);
                if (symbol < 0) return false;
                int run = symbol >> 4;
                int value = 0;
                if (symbol & 15) {
                    if ((symbol & 15) != 1) return false;
                    value = reader.Get(1) ? plusOne : -plusOne;
                } else if (run != 15) {
                    state.endOfBandRun = 1u << run;
                    if (run) state.endOfBandRun += reader.Get(run);
                    break;
                }
                // Past the coefficients already nonzero, each taking a
                // correction bit, and `run` zero ones.
                do {
                    int16_t* coefficient = block + kNaturalOrder[k];
                    if (*coefficient != 0) {
                        if (!Correct(reader, coefficient)) return false;
                    } else if (--run < 0) {
                        break;
                    }
                    ++k;
                } while (k <= end);
                if (value) {
                    if (k > end) return false;
                    block[kNaturalOrder[k]] = static_cast<int16_t>(value);
                }
            }
        }
        if (state.endOfBandRun > 0) {
            for (; k <= end; ++k) {
                int16_t* coefficient = block + kNaturalOrder[k];
                if (*coefficient != 0 && !Correct(reader, coefficient)) return false;
            }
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
};

}  // namespace

bool DecodeScan(const Frame& frame, const Scan& scan, const unsigned char* file,
                CoefficientImage& image, bool parallel) {
    ScanRun run(frame, scan, image);
    if (!run.BuildTables()) return false;
    Segments segments;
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
