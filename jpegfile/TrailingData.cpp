#include "jpegfile/TrailingData.h"

#include "i18n/Messages.h"
#include "jpegfile/Markers.h"
#include "jpegfile/XmpText.h"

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

// The stream byte by byte through a buffer of its own.
class ByteReader {
public:
    explicit ByteReader(FILE* stream) : m_stream(stream) {}
    // The next byte, or -1 at the end (or on an error).
    int Next() {
        if (m_at == m_size) {
            m_size = std::fread(m_buffer, 1, sizeof(m_buffer), m_stream);
            m_at = 0;
            if (m_size == 0) return -1;
        }
        ++m_offset;
        return m_buffer[m_at++];
    }
    bool Skip(uint64_t n) {
        while (n > 0) {
            if (m_at == m_size) {
                m_size = std::fread(m_buffer, 1, sizeof(m_buffer), m_stream);
                m_at = 0;
                if (m_size == 0) return false;
            }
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
            if (m_at == m_size) {
                m_size = std::fread(m_buffer, 1, sizeof(m_buffer), m_stream);
                m_at = 0;
                if (m_size == 0) return false;
            }
            const void* found = std::memchr(m_buffer + m_at, kMarkerPrefix, m_size - m_at);
            const size_t upTo =
                found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - m_buffer) + 1
                      : m_size;
            m_offset += upTo - m_at;
            m_at = upTo;
            if (found) return true;
        }
    }
    uint64_t Offset() const { return m_offset; }

private:
    FILE* m_stream;
    unsigned char m_buffer[65536];
    size_t m_size = 0;
    size_t m_at = 0;
    uint64_t m_offset = 0;
};

bool IsStandalone(int code) {
    return code == kTem || (code >= 0xD0 && code <= 0xD7);
}

}  // namespace

uint64_t FindImageEnd(FILE* stream) {
    if (std::fseek(stream, 0, SEEK_SET) != 0) return 0;
    ByteReader reader(stream);
    if (reader.Next() != kMarkerPrefix || reader.Next() != kSoiCode) return 0;
    int code = -1;  // a marker code already read inside scan data
    for (;;) {
        if (code < 0) {
            if (reader.Next() != kMarkerPrefix) return 0;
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
            if (byte == 0x00 || (byte >= 0xD0 && byte <= 0xD7)) continue;
            code = byte;
            break;
        }
    }
}

namespace {

// True when the stream's bytes [from, to) are all zero (to 0: its end).
bool ReadsZeros(FILE* stream, uint64_t from, uint64_t to) {
    if (std::fseek(stream, static_cast<long>(from), SEEK_SET) != 0) return false;
    unsigned char chunk[65536];
    uint64_t left = to == 0 ? UINT64_MAX : to - from;
    size_t got = 0;
    while (left > 0 &&
           (got = std::fread(chunk, 1, static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), left)),
                             stream)) > 0) {
        if (std::any_of(chunk, chunk + got, [](unsigned char b) { return b != 0; })) return false;
        left -= got;
    }
    return std::ferror(stream) == 0;
}

}  // namespace

bool IsZeroPadding(FILE* stream, uint64_t from) {
    // A sparse file's holes read as zeros without being read: only the
    // stretches that hold data are looked at.
    const int fd = fileno(stream);
    if (fd < 0 || lseek(fd, static_cast<off_t>(from), SEEK_DATA) < 0) {
        if (fd >= 0 && errno == ENXIO) return true;  // nothing but a hole from here on
        return ReadsZeros(stream, from, 0);
    }
    for (off_t at = static_cast<off_t>(from);;) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) return errno == ENXIO;
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return ReadsZeros(stream, static_cast<uint64_t>(data), 0);
        if (!ReadsZeros(stream, static_cast<uint64_t>(data), static_cast<uint64_t>(hole)))
            return false;
        at = hole;
    }
}

bool ReadStreamRange(FILE* stream, uint64_t from, uint64_t size,
                     std::vector<unsigned char>& bytes) {
    bytes.clear();
    if (std::fseek(stream, static_cast<long>(from), SEEK_SET) != 0) return false;
    bytes.resize(size);
    if (std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        bytes.clear();
        return false;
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
    auto undescribed = [&](const char* why) {
        data.state = TrailingData::State::Undescribed;
        data.reason = why;
        data.lengths.clear();
        return data;
    };
    if (xmp == segments.end()) return undescribed(Tr("XMP가 설명하지 않는 데이터입니다"));
    uint64_t microVideo = 0;
    data.microVideo = ReadMicroVideoOffset(xmp->payload, microVideo);
    std::vector<uint64_t> items;
    if (HasContainerDirectory(xmp->payload)) {
        if (!ReadContainerItems(xmp->payload, items) || items.size() <= listedPictures)
            return undescribed(Tr("XMP 컨테이너 항목이 뒤의 데이터와 맞지 않습니다"));
        data.lengths.assign(items.begin() + static_cast<long>(listedPictures), items.end());
        uint64_t total = 0;
        for (const uint64_t length : data.lengths) {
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
