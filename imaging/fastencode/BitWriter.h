#pragma once

#include <cstdint>
#include <cstring>

namespace korvane::fastencode {

// Big-endian bits into bytes, starting `phase` bits into the first byte.
// Branch-free: each Put stores the eight bytes at the write position, whole
// bytes or not, and moves on by the whole ones; so up to eight bytes past
// the last one written may be overwritten.
class BitWriter {
public:
    BitWriter(uint8_t* out, int phase) : m_out(out), m_count(phase) {}
    // size <= 27: a code and its extra bits at once.
    void Put(uint32_t bits, int size) {
        // The pending bits sit at the top of the buffer, m_count (< 8) of them.
        m_buffer |= static_cast<uint64_t>(bits) << (64 - m_count - size);
        m_count += size;
        const uint64_t bigEndian = __builtin_bswap64(m_buffer);
        std::memcpy(m_out, &bigEndian, sizeof bigEndian);
        const int whole = m_count >> 3;
        m_out += whole;
        m_buffer <<= whole * 8;  // at most 32: never the whole width
        m_count &= 7;
    }
    const uint8_t* Position() const { return m_out; }
    // Writes the byte begun, filled up with zeros; the end.
    uint8_t* Finish() {
        if (m_count > 0) *m_out++ = static_cast<uint8_t>(m_buffer >> 56);
        m_count = 0;
        return m_out;
    }

private:
    uint8_t* m_out;
    uint64_t m_buffer = 0;
    int m_count;
};

}  // namespace korvane::fastencode
