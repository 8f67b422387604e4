#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane {

// The marker segments of a JPEG file ahead of its image data, and the choice of
// which of them a recompressed result carries.

// One marker segment: FF marker, a length field, then payload (the length
// field counts itself, so a payload holds at most 65533 bytes).
struct JpegSegment {
    unsigned char marker = 0;
    std::vector<unsigned char> payload;

    bool operator==(const JpegSegment&) const = default;
};

constexpr size_t kMaxSegmentPayload = 65533;

// Why the reading of the segments ended. Only StartOfScan is a whole header.
enum class SegmentScanEnd {
    StartOfScan,     // reached SOS; its header and the image data are not read
    NoStartOfImage,  // the file does not begin with FF D8
    NoMarker,        // a byte other than 0xFF where a marker must stand
    BadLength,       // a length field below 2
    Cut,             // the file ends inside a marker, a length field or a payload
    EndOfImage,      // EOI (or a second SOI) before any SOS
    TooLarge,        // more segments or payload bytes than any real file holds
    ReadError,       // the stream reported an error
};

struct SegmentScan {
    // Every segment read in full, in the file's order; those ahead of the
    // point where a faulty file ends are kept.
    std::vector<JpegSegment> segments;
    SegmentScanEnd end = SegmentScanEnd::ReadError;
    std::string reason;  // empty when end is StartOfScan

    bool complete() const { return end == SegmentScanEnd::StartOfScan; }
};

// Reads from the start of the data (or stream) up to SOS. Standalone markers
// (TEM, RSTn) and fill bytes (FF FF ...) ahead of a marker are passed over and
// not listed. Bounded: at most kMaxScanSegments segments and kMaxScanBytes
// payload bytes, so no input makes it allocate more; a header beyond either
// ends with TooLarge (the job then fails the file with "too much metadata"
// rather than carry a part of it).
SegmentScan ScanSegments(const unsigned char* data, size_t size);
SegmentScan ScanSegments(FILE* stream);  // reads from the stream's start
SegmentScan ScanSegments(const std::string& path);

constexpr size_t kMaxScanSegments = 4096;
constexpr size_t kMaxScanBytes = size_t{32} << 20;

// Which of the source's segments a result carries.
//  Exif: the first APP1 segment, whatever it holds, and when that is no Exif
//        block (an XMP packet ahead of it), the first Exif APP1 behind it
//        as well, so the camera's data and its Orientation stay; and the ICC
//        profile
//        (every APP2 "ICC_PROFILE\0" chunk, provided the chunks form one whole
//        profile; see IccChunksAreWhole).
//  All:  as Exif, and every other APPn and COM segment, except those that the
//        encoder writes itself or that would lie in the result: APP0 JFIF and
//        JFXX, APP14 Adobe, APP2 "MPF\0" (its offsets point into the source's
//        image data).
//  None: nothing.
enum class MetadataPolicy { Exif, All, None };

// The carried segments, unchanged, in the order they go into the result right
// after SOI: the first APP1 segment first, then the others in the source's
// order (for Exif: the Exif block behind a first APP1 that is none, then the
// ICC chunks).
std::vector<JpegSegment> SelectMetadata(const std::vector<JpegSegment>& source,
                                        MetadataPolicy policy);

bool IsIccChunk(const JpegSegment& segment);

// An APP1 segment that holds an Exif block ("Exif\0\0" first).
bool IsExifSegment(const JpegSegment& segment);

// The first Exif APP1 segment of the list, wherever it stands among the APP1
// segments; null when there is none. Its Orientation is the picture's.
const JpegSegment* FirstExifSegment(const std::vector<JpegSegment>& segments);
JpegSegment* FirstExifSegment(std::vector<JpegSegment>& segments);

// True when the ICC chunks of the list (possibly none) form whole profiles:
// each chunk holds its sequence number and a count after the 12-byte
// signature, every count is the same N >= 1, and the sequence numbers are
// 1..N each exactly once. Otherwise the reason goes to `reason` if given.
// SelectMetadata drops a profile that is not whole, every chunk of it: half a
// profile is worse than none, since readers that accept it misread colours.
bool IccChunksAreWhole(const std::vector<JpegSegment>& segments, std::string* reason = nullptr);

}  // namespace korvane
