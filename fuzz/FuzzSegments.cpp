// The header segment reader on arbitrary files, the metadata choice of every
// policy on what it found (with and without the profile and the GPS
// position), the Orientation walk on each APP1 payload, the composer that
// puts the chosen segments in front of the same bytes, and the multi-picture
// index: its reader, the pictures it lists and its rewriting, with the gain
// map's XMP lengths, and what lies behind the pictures (the end of the
// first, the XMP's account of the rest). What a job does with a hostile
// source before and after its pixels.
#include "fileio/UniqueFd.h"
#include "jpegfile/CarriedSegments.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/MetadataSegments.h"
#include "jpegfile/MpfIndex.h"
#include "jpegfile/SegmentWriter.h"
#include "jpegfile/TrailingData.h"
#include "jpegfile/XmpText.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <string>
#include <vector>

using namespace korvane;

namespace {

void FuzzPictures(const uint8_t* data, size_t size) {
    const AppendedPictures found = FindAppendedPictures(data, size);
    if (found.state != AppendedPictures::State::Listed) return;
    std::vector<MpfEntry> places(1 + found.pictures.size());
    std::vector<uint64_t> lengths;
    for (size_t i = 0; i < found.pictures.size(); ++i) {
        const auto [offset, length] = found.pictures[i];
        ScanSegments(data + offset, length);
        places[i + 1] = {0, static_cast<uint32_t>(length), static_cast<uint32_t>(offset)};
        lengths.push_back(length * 7);
    }
    JpegSegment index = found.index;
    RewriteMpfEntries(index.payload.data(), index.payload.size(), places);
    std::vector<MpfEntry> entries;
    std::string reason;
    ParseMpfIndex(index.payload.data(), index.payload.size(), entries, reason);
    for (JpegSegment& segment : GainMapDescription(ScanSegments(data, size).segments, {}))
        SetContainerItemLengths(segment.payload, lengths);
}

void FuzzTrailing(const uint8_t* data, size_t size, const std::vector<JpegSegment>& segments) {
    const UniqueFd file(memfd_create("fuzz", MFD_CLOEXEC));
    if (!file || write(file.Get(), data, size) != static_cast<ssize_t>(size)) return;
    const uint64_t end = FindImageEnd(file.Get());
    if (end > size) __builtin_trap();
    if (end > 0 && end < size) {
        const TrailingData trailing = DescribeTrailingData(segments, size & 3, size - end);
        IsZeroPadding(file.Get(), end);
        std::vector<unsigned char> bytes;
        if (trailing.state == TrailingData::State::Described &&
            !ReadFileRange(file.Get(), end, size - end, bytes))
            __builtin_trap();
    }
    for (const JpegSegment& segment : segments) {
        if (segment.marker != 0xE1) continue;
        std::vector<unsigned char> payload = segment.payload;
        std::vector<uint64_t> lengths;
        ReadContainerItems(payload, lengths);
        SetMicroVideoOffset(payload, size * 1000003);
        if (payload.size() > kMaxSegmentPayload) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SegmentScan scan = ScanSegments(data, size);
    for (const MetadataPolicy policy :
         {MetadataPolicy::Exif, MetadataPolicy::All, MetadataPolicy::None}) {
        std::vector<JpegSegment> carried = SelectMetadata(scan.segments, policy);
        for (JpegSegment& segment : carried)
            if (segment.marker == 0xE1) {
                const int length = static_cast<int>(segment.payload.size());
                ReadExifOrientation(segment.payload.data(), length);
                ResetExifOrientation(segment.payload.data(), length);
            }
        std::vector<unsigned char> result;
        std::string reason;
        ComposeWithSegments(data, size, carried, result, reason);

        // GPS removal and the profile on top; a second removal finds nothing.
        CarryOptions options;
        options.policy = policy;
        options.noGps = true;
        options.stripIcc = (size & 1) != 0;
        CarriedSegments chosen = ChooseCarried(scan.segments, options);
        for (JpegSegment& segment : chosen.segments) {
            bool changed = false;
            if (!RemoveGpsFrom(segment, changed) || changed) __builtin_trap();
        }
    }
    for (const JpegSegment& segment : scan.segments) {
        std::vector<MpfEntry> entries;
        std::string reason;
        if (IsMpfSegment(segment))
            ParseMpfIndex(segment.payload.data(), segment.payload.size(), entries, reason);
    }
    FuzzPictures(data, size);
    FuzzTrailing(data, size, scan.segments);
    return 0;
}
