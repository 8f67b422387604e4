#include "jpegfile/SegmentWriter.h"

#include "fileio/UniqueFile.h"
#include "jpegfile/Markers.h"

#include <unistd.h>
#include <cstdio>

namespace korvane {

namespace {

using jpeg_markers::kApp0;
using jpeg_markers::kApp1;
using jpeg_markers::kApp15;
using jpeg_markers::kCom;
using jpeg_markers::kMarkerPrefix;
using jpeg_markers::kSoiCode;
using jpeg_markers::kSos;
constexpr size_t kLengthFieldSize = 2;
constexpr size_t kReadChunk = 65536;

bool Refuse(std::string& reason, const char* why) {
    reason = why;
    return false;
}

bool CanCarry(std::span<const JpegSegment> segments, std::string& reason) {
    for (const JpegSegment& segment : segments) {
        const bool applicationOrComment =
            (segment.marker >= kApp0 && segment.marker <= kApp15) || segment.marker == kCom;
        if (!applicationOrComment) return Refuse(reason, "only APPn and COM segments are carried");
        if (segment.payload.size() > kMaxSegmentPayload)
            return Refuse(reason, "a segment payload larger than 65533 bytes");
    }
    return true;
}

// Reads the encoded file two bytes at a time, as the segment walk needs it.
// A read that comes up short ends the walk, as at the end of a stream.
class SegmentCursor {
public:
    SegmentCursor(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    bool ReadPair(unsigned char& first, unsigned char& second) {
        if (Left() < 2) {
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

void AppendSegment(std::vector<unsigned char>& out, const JpegSegment& segment) {
    const size_t length = segment.payload.size() + kLengthFieldSize;
    out.insert(out.end(), {kMarkerPrefix, segment.marker, static_cast<unsigned char>(length >> 8),
                           static_cast<unsigned char>(length & 0xFF)});
    out.insert(out.end(), segment.payload.begin(), segment.payload.end());
}

// The encoded file's segments after its SOI (the cursor stands behind it).
// Each short read ends the copy with what was copied so far; a length below
// 2 ends it too, so no size ever goes negative.
void CopyEncodedBody(SegmentCursor& cursor, std::vector<unsigned char>& out) {
    unsigned char first = 0;
    unsigned char second = 0;
    for (;;) {
        if (!cursor.ReadPair(first, second)) return;
        if (first != kMarkerPrefix) {
            // Not a marker: the rest of the file goes across untouched.
            cursor.StepBack(2);
            cursor.CopyRestTo(out);
            return;
        }
        const unsigned char marker = second;
        if (marker != kApp1) out.insert(out.end(), {first, second});
        if (!cursor.ReadPair(first, second)) return;
        const size_t lengthField = first * 256u + second;
        if (lengthField < kLengthFieldSize) return;
        const size_t bodySize = lengthField - kLengthFieldSize;

        if (marker == kApp1) {
            // Only the carried APP1 segments stand in the result.
            cursor.Skip(bodySize);
            continue;
        }
        out.insert(out.end(), {first, second});
        if (marker == kSos) {
            // The entropy-coded data and whatever follows EOI.
            cursor.CopyRestTo(out);
            return;
        }
        cursor.CopyTo(out, bodySize);
    }
}

// The whole stream from its start; false on a read error.
bool ReadWholeStream(FILE* stream, std::vector<unsigned char>& bytes, std::string& reason) {
    if (std::fseek(stream, 0, SEEK_SET) != 0)
        return Refuse(reason, "the encoded file cannot be read from its start");
    bytes.clear();
    for (;;) {
        const size_t used = bytes.size();
        bytes.resize(used + kReadChunk);
        const size_t got = std::fread(bytes.data() + used, 1, kReadChunk, stream);
        bytes.resize(used + got);
        if (got < kReadChunk) break;
    }
    if (std::ferror(stream)) return Refuse(reason, "the encoded file cannot be read");
    return true;
}

// The writing itself, on a list already checked.
bool WriteChecked(FILE* encoded, FILE* destination, std::span<const JpegSegment> segments,
                  std::string& reason) {
    std::vector<unsigned char> encodedBytes;
    if (!ReadWholeStream(encoded, encodedBytes, reason)) return false;
    std::vector<unsigned char> result;
    if (!ComposeWithSegments(encodedBytes.data(), encodedBytes.size(), segments, result, reason))
        return false;
    encodedBytes = {};
    // A write that did not land would leave a cut result that looks finished.
    const bool written = result.empty() ||
                         std::fwrite(result.data(), 1, result.size(), destination) == result.size();
    if (!written || std::fflush(destination) != 0)
        return Refuse(reason, "the result cannot be written in full");
    return true;
}

// A stream on a duplicate of fd, so that closing it leaves fd open.
UniqueFile StreamOnDuplicate(int fd, const char* mode) {
    const int copy = ::dup(fd);
    if (copy < 0) return nullptr;
    UniqueFile stream(::fdopen(copy, mode));
    if (!stream) ::close(copy);
    return stream;
}

}  // namespace

bool ComposeWithSegments(const unsigned char* encoded, size_t size,
                         std::span<const JpegSegment> segments, std::vector<unsigned char>& out,
                         std::string& reason) {
    out.clear();
    if (!CanCarry(segments, reason)) return false;
    if (!encoded) size = 0;
    SegmentCursor cursor(encoded, size);
    unsigned char first = 0;
    unsigned char second = 0;
    if (!cursor.ReadPair(first, second) || first != kMarkerPrefix || second != kSoiCode)
        return Refuse(reason, "the encoded file does not begin with SOI");

    size_t carriedBytes = 0;
    for (const JpegSegment& segment : segments)
        carriedBytes += segment.payload.size() + 2 + kLengthFieldSize;
    out.reserve(size + carriedBytes);
    out.insert(out.end(), {kMarkerPrefix, kSoiCode});
    for (const JpegSegment& segment : segments)
        AppendSegment(out, segment);
    CopyEncodedBody(cursor, out);
    return true;
}

bool WriteWithSegments(FILE* encoded, FILE* destination, std::span<const JpegSegment> segments,
                       std::string& reason) {
    if (!encoded || !destination) return Refuse(reason, "no stream to read or write");
    if (!CanCarry(segments, reason)) return false;
    return WriteChecked(encoded, destination, segments, reason);
}

bool WriteWithSegments(int encodedFd, int destinationFd, std::span<const JpegSegment> segments,
                       std::string& reason) {
    if (!CanCarry(segments, reason)) return false;
    UniqueFile encoded = StreamOnDuplicate(encodedFd, "rb");
    if (!encoded) return Refuse(reason, "the encoded file cannot be opened");
    // "w" on a descriptor neither truncates nor moves it.
    UniqueFile destination = StreamOnDuplicate(destinationFd, "wb");
    if (!destination) return Refuse(reason, "the result cannot be opened");
    if (!WriteChecked(encoded.get(), destination.get(), segments, reason)) return false;
    if (std::fclose(destination.release()) != 0)
        return Refuse(reason, "the result cannot be written in full");
    return true;
}

bool WriteWithSegments(const std::string& encodedPath, const std::string& destinationPath,
                       std::span<const JpegSegment> segments, std::string& reason) {
    if (!CanCarry(segments, reason)) return false;

    // The result is opened (and so emptied) only once the input is there.
    UniqueFile encoded(std::fopen(encodedPath.c_str(), "rb"));
    if (!encoded) return Refuse(reason, "the encoded file cannot be opened");
    UniqueFile destination(std::fopen(destinationPath.c_str(), "wb"));
    if (!destination) return Refuse(reason, "the result cannot be created");

    auto fail = [&] {
        encoded.reset();
        destination.reset();
        std::remove(destinationPath.c_str());
        std::remove(encodedPath.c_str());
        return false;
    };
    if (!WriteChecked(encoded.get(), destination.get(), segments, reason)) return fail();
    if (std::fclose(destination.release()) != 0) {
        reason = "the result cannot be written in full";
        return fail();
    }
    return true;  // the encoded file closes on the way out
}

}  // namespace korvane
