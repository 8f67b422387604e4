#include "jpegfile/JpegFileUtil.h"
#include "jpegfile/UniqueFile.h"

#include <cstdio>
#include <memory>

namespace {

constexpr int kSoi = 0xFFD8;
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kSos = 0xDA;
constexpr int kLengthFieldSize = 2;
constexpr int kMaxPayload = 65533;  // the length field counts itself too
constexpr size_t kCopyBufferSize = 16384;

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

}  // namespace

namespace {

// SOI + APP1(payload) + the segments of temp after its SOI, into dst. False
// when temp does not start with SOI, on a read error or a lost write.
bool SpliceApp1(const CJpegFileUtil& util, FILE* temp, FILE* dst, const unsigned char* payload,
                int length) {
    int value = 0;
    unsigned char first = 0;
    unsigned char second = 0;
    if (!util.ReadMarkerPair(temp, value, first, second) || value != kSoi) return false;

    SegmentCopier copier(temp, dst);
    const int segmentLength = length + kLengthFieldSize;
    copier.WritePair(kSoi >> 8, kSoi & 0xFF);
    copier.WritePair(kMarkerPrefix, kApp1);
    copier.WritePair(static_cast<unsigned char>(segmentLength >> 8),
                     static_cast<unsigned char>(segmentLength & 0xFF));
    copier.Write(payload, static_cast<size_t>(length));

    // Each short read ends the copy with what was copied so far; a length
    // below 2 ends it too, so no size ever goes negative.
    while (!std::feof(temp)) {
        if (!util.ReadMarkerPair(temp, value, first, second)) break;
        if (first != kMarkerPrefix) {
            // Not a marker: the rest of the file goes across untouched.
            if (std::fseek(temp, -2, SEEK_CUR) != 0) break;
            copier.CopyRest();
            break;
        }

        const unsigned char marker = second;
        if (marker != kApp1) copier.WritePair(first, second);
        int segmentLengthField = 0;
        if (!util.ReadMarkerPair(temp, segmentLengthField, first, second)) break;
        if (segmentLengthField < kLengthFieldSize) break;
        const long bodySize = segmentLengthField - kLengthFieldSize;

        if (marker == kApp1) {
            // Only the carried APP1 segment stands in the result.
            if (std::fseek(temp, bodySize, SEEK_CUR) != 0) break;
            continue;
        }

        copier.WritePair(first, second);
        copier.CopyBytes(static_cast<size_t>(bodySize));
        if (marker == kSos) {
            // The entropy-coded data and whatever follows EOI.
            if (!std::feof(temp)) copier.CopyRest();
            break;
        }
    }

    // A read error or a write that did not land would leave a cut result that
    // looks finished.
    return !std::ferror(temp) && copier.ok();
}

bool PayloadIsValid(const unsigned char* payload, int length) {
    return length >= 0 && length <= kMaxPayload && (length == 0 || payload);
}

}  // namespace

bool CJpegFileUtil::WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                                  const unsigned char* payload, int length) const {
    if (!PayloadIsValid(payload, length)) return false;

    // The result is opened (and so emptied) only once the input is there.
    UniqueFile temp(std::fopen(tempPath.c_str(), "rb"));
    if (!temp) return false;
    UniqueFile dst(std::fopen(dstPath.c_str(), "wb"));
    if (!dst) return false;

    auto fail = [&] {
        temp.reset();
        dst.reset();
        std::remove(dstPath.c_str());
        std::remove(tempPath.c_str());
        return false;
    };

    if (!SpliceApp1(*this, temp.get(), dst.get(), payload, length)) return fail();
    if (std::fclose(dst.release()) != 0) return fail();
    return true;  // the temporary file closes on the way out
}

bool CJpegFileUtil::WriteWithApp1(const std::string& tempPath, FILE* dst,
                                  const unsigned char* payload, int length) const {
    if (!PayloadIsValid(payload, length)) return false;
    UniqueFile temp(std::fopen(tempPath.c_str(), "rb"));
    if (!temp) return false;
    return SpliceApp1(*this, temp.get(), dst, payload, length) && std::fflush(dst) == 0;
}
