#include "jpegfile/App1Writer.h"

#include "jpegfile/FileUtils.h"
#include "jpegfile/Markers.h"
#include "jpegfile/UniqueFile.h"

namespace korvane {

using namespace jpeg_markers;

namespace {

// Reads the encoded file two bytes at a time, as the segment walk needs it.
// A read that comes up short ends the walk, as at the end of a stream.
class SegmentCursor {
public:
    SegmentCursor(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    bool ReadPair(unsigned char& first, unsigned char& second) {
        if (m_pos >= m_size || m_size - m_pos < 2) {
            m_pos = m_size;
            return false;
        }
        first = m_data[m_pos];
        second = m_data[m_pos + 1];
        m_pos += 2;
        return true;
    }
    void Skip(size_t bytes) { m_pos = bytes < Left() ? m_pos + bytes : m_size; }
    void StepBack(size_t bytes) { m_pos -= bytes; }
    size_t Left() const { return m_pos < m_size ? m_size - m_pos : 0; }
    // Up to `bytes` bytes onto out; a short copy takes what is left.
    void CopyTo(std::vector<unsigned char>& out, size_t bytes) {
        const size_t take = bytes < Left() ? bytes : Left();
        out.insert(out.end(), m_data + m_pos, m_data + m_pos + take);
        m_pos += take;
    }
    void CopyRestTo(std::vector<unsigned char>& out) { CopyTo(out, Left()); }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

bool ComposeWithApp1(const unsigned char* encoded, size_t size, const unsigned char* payload,
                     int length, std::vector<unsigned char>& out) {
    if (length < 0 || length > kMaxPayload || (length > 0 && !payload)) return false;
    SegmentCursor cursor(encoded, size);
    unsigned char first = 0;
    unsigned char second = 0;
    if (!cursor.ReadPair(first, second) || first * 256 + second != kSoi) return false;

    const int segmentLength = length + kLengthFieldSize;
    out.clear();
    out.reserve(size + static_cast<size_t>(segmentLength) + 4);
    out.insert(out.end(), {kSoi >> 8, kSoi & 0xFF, kMarkerPrefix, kApp1,
                           static_cast<unsigned char>(segmentLength >> 8),
                           static_cast<unsigned char>(segmentLength & 0xFF)});
    out.insert(out.end(), payload, payload + length);

    // Each short read ends the copy with what was copied so far; a length
    // below 2 ends it too, so no size ever goes negative.
    for (;;) {
        if (!cursor.ReadPair(first, second)) break;
        if (first != kMarkerPrefix) {
            // Not a marker: the rest of the file goes across untouched.
            cursor.StepBack(2);
            cursor.CopyRestTo(out);
            break;
        }
        const unsigned char marker = second;
        if (marker != kApp1) out.insert(out.end(), {first, second});
        if (!cursor.ReadPair(first, second)) break;
        const int segmentLengthField = first * 256 + second;
        if (segmentLengthField < kLengthFieldSize) break;
        const auto bodySize = static_cast<size_t>(segmentLengthField - kLengthFieldSize);

        if (marker == kApp1) {
            // Only the carried APP1 segment stands in the result.
            cursor.Skip(bodySize);
            continue;
        }
        out.insert(out.end(), {first, second});
        if (marker == kSos) {
            // The entropy-coded data and whatever follows EOI.
            cursor.CopyRestTo(out);
            break;
        }
        if (cursor.Left() < bodySize) {
            cursor.CopyRestTo(out);
            break;
        }
        cursor.CopyTo(out, bodySize);
    }
    return true;
}

bool WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                   const unsigned char* payload, int length) {
    if (length < 0 || length > kMaxPayload || (length > 0 && !payload)) return false;
    std::vector<unsigned char> encoded;
    std::string reason;
    if (!ReadFileBytes(tempPath, encoded, reason)) return false;
    std::vector<unsigned char> result;
    if (!ComposeWithApp1(encoded.data(), encoded.size(), payload, length, result)) return false;
    return WriteFileBytes(dstPath, result.data(), result.size(), reason);
}

}  // namespace korvane
