/*
 * Locates the end of the first picture in a JPEG file and judges the bytes that follow it.
 * FindImageEnd walks markers and scan data through a buffered reader. IsZeroPadding and
 * ReadFileRange then work on offsets the caller supplies. These three read with pread, and
 * IsZeroPadding also seeks to find holes, then restores the offset. DescribeTrailingData reads no
 * file: it compares a byte count with the lengths stated in the XMP packet among the given
 * segments.
 */
#include "jpegfile/TrailingData.h"

#include "i18n/Messages.h"
#include "jpegfile/Markers.h"
#include "jpegfile/XmpText.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace korvane {

namespace {

using namespace jpeg_markers;

// The file byte by byte through a buffer of its own, read with pread.
class ByteReader {
public:
    explicit ByteReader(int descriptor) : m_descriptor(descriptor) {}
    // The next byte, or -1 at the end (or on an error).
    int Next() {
        if (m_at == m_size && !Fill()) return -1;
        ++m_offset;
        return m_buffer[m_at++];
    }
    // Goes through the buffer instead of just adding n to the offset, so a segment whose stated
    // length runs past the end of the file yields false.
    bool Skip(uint64_t n) {
        while (n > 0) {
            if (m_at == m_size && !Fill()) return false;
            const uint64_t take = std::min<uint64_t>(n, m_size - m_at);
            m_at += take;
            m_offset += take;
            n -= take;
        }
        return true;
    }
    // Passes over the bytes up to and including the next 0xFF; false at the end.
    bool PassPrefix() {
        for (;;) {
            if (m_at == m_size && !Fill()) return false;
            const void* found = std::memchr(m_buffer + m_at, kMarkerPrefix, m_size - m_at);
            const size_t upTo =
                found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - m_buffer) + 1
                      : m_size;
            // upTo is an index in the buffer, one past the 0xFF. With m_at at 10 and the prefix at
            // index 20, upTo is 21 and the file offset grows by 11.
            m_offset += upTo - m_at;
            m_at = upTo;
            if (found) return true;
        }
    }
    uint64_t Offset() const { return m_offset; }

private:
    // Call it only once the buffer is used up (m_at == m_size): it overwrites the buffer with the
    // bytes at m_offset. An error and the end of the file both leave the buffer empty, so callers
    // see the same false for either.
    bool Fill() {
        ssize_t got = 0;
        do
            got = pread(m_descriptor, m_buffer, sizeof(m_buffer), static_cast<off_t>(m_offset));
        while (got < 0 && errno == EINTR);
        m_at = 0;
        m_size = got > 0 ? static_cast<size_t>(got) : 0;
        return m_size > 0;
    }

    int m_descriptor;
    unsigned char m_buffer[65536];
    size_t m_size = 0;
    size_t m_at = 0;
    uint64_t m_offset = 0;  // of the next byte
};

// These markers have no length field. Reading one after them would take the next marker's bytes
// for a size.
bool IsStandalone(int code) {
    return code == kTem || (code >= 0xD0 && code <= 0xD7);
}

}  // namespace

uint64_t FindImageEnd(int descriptor) {
    ByteReader reader(descriptor);
    if (reader.Next() != kMarkerPrefix || reader.Next() != kSoiCode) return 0;
    int code = -1;  // a marker code already read inside scan data
    for (;;) {
        if (code < 0) {
            if (reader.Next() != kMarkerPrefix) return 0;
            // A marker may be preceded by any number of 0xFF fill bytes, so the code is the first
            // byte that differs.
            do
                code = reader.Next();
            while (code == kMarkerPrefix);
        }
        if (code < 0 || code == 0x00 || code == kSoiCode) return 0;
        if (code == kEoiCode) return reader.Offset();
        if (IsStandalone(code)) {
            code = -1;
            continue;
        }
        const int high = reader.Next();
        const int low = reader.Next();
        // The length counts its own two bytes, so a value below 2 is malformed and would turn
        // negative in the subtraction below. Bytes 0x00 0x10 give 16, which leaves 14 to skip.
        if (high < 0 || low < 0 || high * 256 + low < 2) return 0;
        if (!reader.Skip(static_cast<uint64_t>(high * 256 + low - 2))) return 0;
        const bool scan = code == kSos;
        code = -1;
        if (!scan) continue;
        // The scan's data runs to the first marker that is no restart.
        for (;;) {
            if (!reader.PassPrefix()) return 0;
            int byte = 0;
            do
                byte = reader.Next();
            while (byte == kMarkerPrefix);
            if (byte < 0) return 0;
            // 0xFF 0x00 stands for a data byte of 0xFF, and 0xD0 to 0xD7 are restart markers
            // inside the scan. Neither ends the scan data.
            if (byte == 0x00 || (byte >= 0xD0 && byte <= 0xD7)) continue;
            // The marker's prefix and code are consumed already, so the code is handed to the
            // outer loop, which then reads no new prefix. This is how tables and further scans of
            // a progressive file, or EOI, are reached.
            code = byte;
            break;
        }
    }
}

namespace {

// True when the file's bytes [from, to) are all zero.
bool ReadsZeros(int descriptor, uint64_t from, uint64_t to) {
    unsigned char chunk[65536];
    for (uint64_t at = from; at < to;) {
        const ssize_t got = pread(descriptor, chunk,
                                  static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), to - at)),
                                  static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;  // the file ends sooner: nothing more to see
        if (std::any_of(chunk, chunk + got, [](unsigned char b) { return b != 0; })) return false;
        at += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

bool IsZeroPadding(int descriptor, uint64_t from) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // Only the stretches that hold data are read (SEEK_DATA, SEEK_HOLE);
    // the offset they move is put back for the descriptor's other readers.
    const off_t saved = lseek(descriptor, 0, SEEK_CUR);
    bool zeros = true;
    for (uint64_t at = from; zeros && at < size;) {
        // Jumps to the next data at or after `at`. When from is at or past the file's size the
        // loop does not run and the answer is true.
        const off_t data = lseek(descriptor, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            // Any other error, such as a file system without SEEK_DATA, falls back to reading the
            // whole remainder.
            if (errno != ENXIO) zeros = ReadsZeros(descriptor, at, size);
            break;  // ENXIO: nothing but a hole from here on
        }
        off_t hole = lseek(descriptor, data, SEEK_HOLE);
        if (hole < 0) hole = static_cast<off_t>(size);
        zeros = ReadsZeros(descriptor, static_cast<uint64_t>(data), static_cast<uint64_t>(hole));
        at = static_cast<uint64_t>(hole);
    }
    if (saved >= 0) lseek(descriptor, saved, SEEK_SET);
    return zeros;
}

bool ReadFileRange(int descriptor, uint64_t from, uint64_t size,
                   std::vector<unsigned char>& bytes) {
    // The full size is allocated before the first read, so the caller has to bound it. A size of 0
    // succeeds with an empty vector.
    bytes.assign(size, 0);
    for (uint64_t done = 0; done < size;) {
        const ssize_t got =
            pread(descriptor, bytes.data() + done, size - done, static_cast<off_t>(from + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            bytes.clear();
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    return true;
}

TrailingData DescribeTrailingData(const std::vector<JpegSegment>& segments, size_t listedPictures,
                                  uint64_t size) {
    TrailingData data;
    if (size == 0) return data;
    const auto xmp = std::find_if(segments.begin(), segments.end(), [](const JpegSegment& s) {
        return s.marker == kApp1 && DescribesAppendedData(s.payload);
    });
    // Drops lengths gathered before the mismatch showed, so an undescribed result carries none.
    // microVideo keeps what was read from the packet.
    auto undescribed = [&](const char* why) {
        data.state = TrailingData::State::Undescribed;
        data.reason = why;
        data.lengths.clear();
        return data;
    };
    if (xmp == segments.end()) return undescribed(Tr("XMP가 설명하지 않는 데이터입니다"));
    uint64_t microVideo = 0;
    // Recorded even when a directory exists, although the directory alone then decides the state.
    data.microVideo = ReadMicroVideoOffset(xmp->payload, microVideo);
    std::vector<uint64_t> items;
    if (HasContainerDirectory(xmp->payload)) {
        // The items read leave out the primary picture, so there must be more of them than listed
        // pictures for one to describe the trailing data. With items {5000, 2000000} and one
        // listed picture, lengths becomes {2000000}.
        if (!ReadContainerItems(xmp->payload, items) || items.size() <= listedPictures)
            return undescribed(Tr("XMP 컨테이너 항목이 뒤의 데이터와 맞지 않습니다"));
        data.lengths.assign(items.begin() + static_cast<long>(listedPictures), items.end());
        uint64_t total = 0;
        for (const uint64_t length : data.lengths) {
            // Compares with the room left instead of adding first, so huge lengths cannot wrap the
            // sum. With size 100 and total 60, a length of 50 exceeds the remaining 40 and is
            // refused.
            if (length > size - std::min(total, size))
                return undescribed(Tr("XMP 컨테이너 항목이 뒤의 데이터와 맞지 않습니다"));
            total += length;
        }
        if (total != size)
            return undescribed(Tr("XMP 컨테이너 항목이 뒤의 데이터와 맞지 않습니다"));
    } else if (!data.microVideo || microVideo != size) {
        return undescribed(Tr("XMP가 설명하지 않는 데이터입니다"));
    } else {
        data.lengths = {size};
    }
    data.state = TrailingData::State::Described;
    return data;
}

}  // namespace korvane
