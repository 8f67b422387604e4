/*
 * Walks the marker segments ahead of a JPEG's image data and picks the ones that a recompressed
 * result takes over. The three ScanSegments overloads differ only in how bytes arrive: each ends
 * up in the template Scan, which collects segments until SOS or the first fault and returns them
 * with the cause. SelectMetadata works on such a list, not on a file, and does not look at how the
 * scan ended, so callers check complete() themselves. It relies on the signature tests and on
 * IccChunksAreWhole, which decides about the colour profile as one unit.
 */
#include "jpegfile/MetadataSegments.h"

#include "fileio/UniqueFile.h"
#include "jpegfile/Markers.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

using namespace jpeg_markers;

constexpr char kIccSignature[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes
// sizeof counts the literal's terminating zero, which is part of the signature: 11 letters + 1 =
// 12. With the two bytes after it, the ICC header takes 14.
constexpr size_t kIccSignatureSize = sizeof(kIccSignature);
constexpr size_t kIccHeaderSize = kIccSignatureSize + 2;  // + sequence number + count
constexpr char kExifSignature[] = "Exif\0";               // and the terminating zero: "Exif\0\0"

// These codes have no length field behind them. Reading one would take the next marker's bytes for
// a length and lose the walk's place.
bool IsStandalone(unsigned char code) {
    return code == kTem || (code >= 0xD0 && code <= 0xD7);
}

// Reads the segments through read(buffer, n), which returns how many bytes it
// delivered; failed() tells a read error from the end of the data.
template <typename Read, typename Failed>
SegmentScan Scan(Read read, Failed failed) {
    SegmentScan scan;
    // Every exit of the scan passes through here, so the segments gathered so far are returned
    // whatever the cause.
    auto finish = [&](SegmentScanEnd end, const char* reason) {
        // A short read caused by an error is no cut file.
        if (end == SegmentScanEnd::Cut && failed()) {
            end = SegmentScanEnd::ReadError;
            reason = "the file could not be read";
        }
        scan.end = end;
        scan.reason = reason;
        return scan;
    };

    unsigned char pair[2];
    if (read(pair, 2) != 2 || pair[0] != kMarkerPrefix || pair[1] != kSoiCode) {
        // finish only turns Cut into a read error, so a failed first read has to be told apart
        // from a wrong signature here.
        if (failed()) return finish(SegmentScanEnd::ReadError, "the file could not be read");
        return finish(SegmentScanEnd::NoStartOfImage, "the file does not begin with SOI");
    }

    size_t payloadBytes = 0;
    for (;;) {
        unsigned char code = 0;
        if (read(&code, 1) != 1) return finish(SegmentScanEnd::Cut, "the file ends before SOS");
        if (code != kMarkerPrefix)
            return finish(SegmentScanEnd::NoMarker, "no marker where a segment must begin");
        // Any number of fill bytes may stand ahead of the marker code.
        do {
            // For FF FF FF E1 the loop swallows the extra FF bytes and leaves code at E1.
            if (read(&code, 1) != 1)
                return finish(SegmentScanEnd::Cut, "the file ends inside a marker");
        } while (code == kMarkerPrefix);

        // FF 00 is an escaped data byte of entropy-coded data, not a marker.
        if (code == 0x00)
            return finish(SegmentScanEnd::NoMarker, "no marker where a segment must begin");
        if (code == kSoiCode || code == kEoiCode)
            return finish(SegmentScanEnd::EndOfImage, "the image ends before SOS");
        if (IsStandalone(code)) continue;
        if (code == kSos) return finish(SegmentScanEnd::StartOfScan, "");

        if (read(pair, 2) != 2)
            return finish(SegmentScanEnd::Cut, "the file ends inside a length field");
        // The field is big-endian and counts its own two bytes: 01 02 gives 258, hence a payload
        // of 256 bytes.
        const size_t length = pair[0] * 256u + pair[1];
        if (length < 2) return finish(SegmentScanEnd::BadLength, "a segment length below 2");
        const size_t size = length - 2;
        // Checked before the payload is allocated. payloadBytes never exceeds kMaxScanBytes, so
        // the subtraction cannot wrap around.
        if (scan.segments.size() >= kMaxScanSegments || size > kMaxScanBytes - payloadBytes)
            return finish(SegmentScanEnd::TooLarge, "more header segments than a photograph holds");

        JpegSegment segment;
        segment.marker = code;
        segment.payload.resize(size);
        // A segment cut short is dropped, since it joins the list only after its payload has been
        // read in full. An empty payload passes, as 0 bytes are asked for and delivered.
        if (read(segment.payload.data(), size) != size)
            return finish(SegmentScanEnd::Cut, "the file ends inside a segment");
        payloadBytes += size;
        scan.segments.push_back(std::move(segment));
    }
}

// The size test comes first, so memcmp never reads past a payload shorter than the prefix.
bool HasPrefix(const JpegSegment& segment, const void* prefix, size_t size) {
    return segment.payload.size() >= size && std::memcmp(segment.payload.data(), prefix, size) == 0;
}

// Segments that a result never carries, whatever the policy: the encoder writes
// its own JFIF and Adobe segments, and a multi-picture index would point at
// pictures the result does not hold.
bool IsNeverCarried(const JpegSegment& segment) {
    // The length 5 takes in the zero after JFIF and JFXX, while Adobe is compared by its five
    // letters alone. Any other APP0, APP14 or APP2 content is left to the policy.
    if (segment.marker == kApp0)
        return HasPrefix(segment, "JFIF\0", 5) || HasPrefix(segment, "JFXX\0", 5);
    if (segment.marker == kApp14) return HasPrefix(segment, "Adobe", 5);
    if (segment.marker == kApp2) return HasPrefix(segment, "MPF\0", 4);
    return false;
}

bool IsApplicationOrComment(unsigned char marker) {
    return (marker >= kApp0 && marker <= kApp15) || marker == kCom;
}

}  // namespace

SegmentScan ScanSegments(const unsigned char* data, size_t size) {
    size_t position = 0;
    // Delivers fewer bytes at the end of the data, as fread does. position never passes size, so
    // size - position cannot wrap, and empty data simply yields 0.
    auto read = [&](unsigned char* buffer, size_t n) {
        const size_t got = std::min(n, size - position);
        if (got > 0) std::memcpy(buffer, data + position, got);
        position += got;
        return got;
    };
    // Memory has no read errors, so a short read here stays Cut.
    return Scan(read, [] { return false; });
}

SegmentScan ScanSegments(FILE* stream) {
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        // A fresh SegmentScan already stands at ReadError, so only the reason needs filling in.
        SegmentScan scan;
        scan.reason = "the file cannot be read from its start";
        return scan;
    }
    auto read = [&](unsigned char* buffer, size_t n) { return std::fread(buffer, 1, n, stream); };
    return Scan(read, [&] { return std::ferror(stream) != 0; });
}

SegmentScan ScanSegments(const std::string& path) {
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        SegmentScan scan;
        scan.reason = "the file cannot be opened";
        return scan;
    }
    return ScanSegments(file.get());
}

bool IsExifSegment(const JpegSegment& segment) {
    return segment.marker == kApp1 && HasPrefix(segment, kExifSignature, sizeof(kExifSignature));
}

const JpegSegment* FirstExifSegment(const std::vector<JpegSegment>& segments) {
    const auto exif = std::find_if(segments.begin(), segments.end(), IsExifSegment);
    return exif == segments.end() ? nullptr : &*exif;
}

// The pointer leads into the caller's vector and lets the block be edited in place. It goes stale
// once the vector reallocates or the element moves.
JpegSegment* FirstExifSegment(std::vector<JpegSegment>& segments) {
    const auto exif = std::find_if(segments.begin(), segments.end(), IsExifSegment);
    return exif == segments.end() ? nullptr : &*exif;
}

bool IsIccChunk(const JpegSegment& segment) {
    return segment.marker == kApp2 && HasPrefix(segment, kIccSignature, kIccSignatureSize);
}

bool IccChunksAreWhole(const std::vector<JpegSegment>& segments, std::string* reason) {
    auto fail = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    // Stays empty until the first ICC chunk fixes the expected count. A count of 0 is refused
    // before that, so an empty vector means that no chunk has been seen.
    std::vector<bool> seen;
    size_t chunks = 0;
    for (const JpegSegment& segment : segments) {
        if (!IsIccChunk(segment)) continue;
        if (segment.payload.size() < kIccHeaderSize)
            return fail("an ICC chunk without sequence number and count");
        const unsigned sequence = segment.payload[kIccSignatureSize];
        const unsigned count = segment.payload[kIccSignatureSize + 1];
        if (count == 0) return fail("an ICC chunk with a count of 0");
        if (seen.empty()) seen.assign(count, false);
        if (count != seen.size()) return fail("ICC chunks that disagree on their count");
        if (sequence == 0 || sequence > count) return fail("an ICC chunk numbered out of range");
        // Sequence numbers start at 1, the vector at 0. Refusing repeats keeps chunks equal to the
        // number of distinct chunks seen.
        if (seen[sequence - 1]) return fail("an ICC chunk number given twice");
        seen[sequence - 1] = true;
        ++chunks;
    }
    // Chunks 1 and 3 of 3 pass every test in the loop and fail here with 2 against 3. Without any
    // ICC chunk, 0 equals 0 and the list counts as whole.
    if (chunks != seen.size()) return fail("ICC chunks missing");
    return true;
}

std::vector<JpegSegment> SelectMetadata(const std::vector<JpegSegment>& source,
                                        MetadataPolicy policy) {
    std::vector<JpegSegment> carried;
    if (policy == MetadataPolicy::None) return carried;

    const auto firstApp1 = std::find_if(source.begin(), source.end(),
                                        [](const JpegSegment& s) { return s.marker == kApp1; });
    if (firstApp1 != source.end()) carried.push_back(*firstApp1);
    // Behind an XMP packet that comes first, the Exif block would be lost
    // under exif, and with it the Orientation.
    auto exifBehind = source.end();
    // Only the Exif policy needs this: under All the loop below carries the Exif block anyway, at
    // its place in the source's order.
    if (policy == MetadataPolicy::Exif && firstApp1 != source.end() && !IsExifSegment(*firstApp1)) {
        exifBehind = std::find_if(firstApp1, source.end(), IsExifSegment);
        if (exifBehind != source.end()) carried.push_back(*exifBehind);
    }

    const bool iccWhole = IccChunksAreWhole(source);
    for (auto it = source.begin(); it != source.end(); ++it) {
        // Both were pushed above and would otherwise appear twice. An iterator equal to end()
        // matches nothing in this loop.
        if (it == firstApp1 || it == exifBehind) continue;
        // Stands ahead of the policy test so that Exif and All treat the profile alike, and so
        // that All cannot let chunks of a broken one through as ordinary APP2 segments.
        if (IsIccChunk(*it)) {
            if (iccWhole) carried.push_back(*it);
            continue;
        }
        if (policy == MetadataPolicy::All && IsApplicationOrComment(it->marker) &&
            !IsNeverCarried(*it))
            carried.push_back(*it);
    }
    return carried;
}

}  // namespace korvane
