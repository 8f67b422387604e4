// The header segment reader on arbitrary files, the metadata choice of every
// policy on what it found, the Orientation walk on each APP1 payload and the
// composer that puts the chosen segments in front of the same bytes: what a
// job does with a hostile source before and after its pixels.
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/MetadataSegments.h"
#include "jpegfile/SegmentWriter.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace korvane;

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
    }
    return 0;
}
