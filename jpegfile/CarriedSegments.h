#pragma once

#include "jpegfile/MetadataSegments.h"

#include <vector>

namespace korvane {

// The whole choice of what a result carries of a picture's header segments:
// the metadata policy (SelectMetadata), and on top of it the colour profile
// for `none`, --strip-icc and --no-gps.
struct CarryOptions {
    MetadataPolicy policy = MetadataPolicy::Exif;
    bool stripIcc = false;  // no ICC profile, whatever the policy
    bool noGps = false;     // Exif and XMP without the GPS position
};

struct CarriedSegments {
    std::vector<JpegSegment> segments;
    // The source holds something that the result will not (beyond what the
    // policy's own choice leaves out): its bytes must not stand in for a
    // fresh result.
    bool leavesOutSource = false;
};

// exif and all: SelectMetadata; none: the ICC profile alone (without its
// tag a picture's colours change). Then the profile dropped for stripIcc,
// and for noGps the GPS position taken out of every Exif and XMP segment (an
// Exif block whose GPS pointer cannot be removed is dropped whole).
CarriedSegments ChooseCarried(const std::vector<JpegSegment>& source, const CarryOptions& options);

// The segments that make a gain map (or a motion photo's video) usable, in
// the source's order: the XMP packet with the hdrgm: parameters, the
// container directory or the GCamera description, and the
// ISO 21496-1 APP2 segments. Under the exif policy a result that carries the
// gain map carries these as well; GPS removal applies as in ChooseCarried.
std::vector<JpegSegment> GainMapDescription(const std::vector<JpegSegment>& source,
                                            const CarryOptions& options);

bool IsIsoGainMapSegment(const JpegSegment& segment);

// Takes the GPS position out of one segment in place (Exif or XMP); false
// when an Exif block holds a GPS pointer that cannot be removed (the segment
// must not be carried then). `changed` tells whether anything was removed.
bool RemoveGpsFrom(JpegSegment& segment, bool& changed);

}  // namespace korvane
