#include "jpegfile/SegmentWriter.h"

#include "jpegfile/UniqueFile.h"

#include <unistd.h>
#include <cstdio>

namespace korvane {

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kSoiCode = 0xD8;
constexpr unsigned char kApp0 = 0xE0;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kApp15 = 0xEF;
constexpr unsigned char kCom = 0xFE;
constexpr unsigned char kSos = 0xDA;
constexpr int kLengthFieldSize = 2;
constexpr size_t kCopyBufferSize = 16384;

bool ReadPair(FILE* stream, unsigned char& first, unsigned char& second, int& value) {
    unsigned char pair[2];
    if (std::fread(pair, 1, 2, stream) != 2) return false;
    first = pair[0];
    second = pair[1];
    value = pair[0] * 256 + pair[1];
    return true;
}

// Copies from one stream into the other, piece by piece, and remembers
// whether every byte handed to the result reached it.
class SegmentCopier {
public:
    SegmentCopier(FILE* in, FILE* out) : m_in(in), m_out(out) {}

    bool ok() const { return m_writeOk; }

    void Write(const unsigned char* data, size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, m_out) != size) m_writeOk = false;
    }
    void WritePair(unsigned char first, unsigned char second) {
        const unsigned char pair[2] = {first, second};
        Write(pair, 2);
    }
    void WriteSegment(const JpegSegment& segment) {
        const size_t length = segment.payload.size() + kLengthFieldSize;
        WritePair(kMarkerPrefix, segment.marker);
        WritePair(static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length));
        Write(segment.payload.data(), segment.payload.size());
    }

    // Copies up to size bytes; a read that comes up short copies what it got
    // and leaves the end-of-file indicator set.
    void CopyBytes(size_t size) {
        while (size > 0) {
            const size_t want = size < kCopyBufferSize ? size : kCopyBufferSize;
            const size_t got = std::fread(m_buffer, 1, want, m_in);
            Write(m_buffer, got);
            if (got < want) return;
            size -= got;
        }
    }

    // Everything from the current position to the end of the input.
    void CopyRest() {
        for (;;) {
            const size_t got = std::fread(m_buffer, 1, kCopyBufferSize, m_in);
            Write(m_buffer, got);
            if (got < kCopyBufferSize) return;
        }
    }

private:
    FILE* m_in;
    FILE* m_out;
    bool m_writeOk = true;
    unsigned char m_buffer[kCopyBufferSize];
};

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

// The encoded file's segments after its SOI. Each short read ends the copy
// with what was copied so far; a length below 2 ends it too, so no size ever
// goes negative.
void CopyEncodedBody(FILE* encoded, SegmentCopier& copier) {
    unsigned char first = 0;
    unsigned char second = 0;
    int value = 0;
    while (!std::feof(encoded)) {
        if (!ReadPair(encoded, first, second, value)) break;
        if (first != kMarkerPrefix) {
            // Not a marker: the rest of the file goes across untouched.
            if (std::fseek(encoded, -2, SEEK_CUR) != 0) break;
            copier.CopyRest();
            break;
        }

        const unsigned char marker = second;
        if (marker != kApp1) copier.WritePair(first, second);
        int lengthField = 0;
        if (!ReadPair(encoded, first, second, lengthField)) break;
        if (lengthField < kLengthFieldSize) break;
        const long bodySize = lengthField - kLengthFieldSize;

        if (marker == kApp1) {
            // Only the carried APP1 segments stand in the result.
            if (std::fseek(encoded, bodySize, SEEK_CUR) != 0) break;
            continue;
        }

        copier.WritePair(first, second);
        copier.CopyBytes(static_cast<size_t>(bodySize));
        if (marker == kSos) {
            // The entropy-coded data and whatever follows EOI.
            if (!std::feof(encoded)) copier.CopyRest();
            break;
        }
    }
}

// The writing itself, on a list already checked.
bool WriteChecked(FILE* encoded, FILE* destination, std::span<const JpegSegment> segments,
                  std::string& reason) {
    if (std::fseek(encoded, 0, SEEK_SET) != 0)
        return Refuse(reason, "the encoded file cannot be read from its start");
    unsigned char first = 0;
    unsigned char second = 0;
    int value = 0;
    if (!ReadPair(encoded, first, second, value) || first != kMarkerPrefix || second != kSoiCode)
        return Refuse(reason, std::ferror(encoded) ? "the encoded file cannot be read"
                                                   : "the encoded file does not begin with SOI");

    SegmentCopier copier(encoded, destination);
    copier.WritePair(kMarkerPrefix, kSoiCode);
    for (const JpegSegment& segment : segments)
        copier.WriteSegment(segment);
    CopyEncodedBody(encoded, copier);

    // A read error or a write that did not land would leave a cut result that
    // looks finished.
    if (std::ferror(encoded)) return Refuse(reason, "the encoded file cannot be read");
    if (!copier.ok() || std::fflush(destination) != 0)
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
