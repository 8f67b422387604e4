/*
 * Decides which header segments of a source JPEG go into a result, and edits the chosen copies so
 * that they hold no GPS position when that is asked for. ChooseCarried applies the policy first,
 * then the ICC and GPS options on top of it; GainMapDescription picks by content instead, whatever
 * the policy. Both pass their picks through the same GPS step, which works on their own copies, so
 * the source list stays as it was.
 */
#include "jpegfile/CarriedSegments.h"

#include "jpegfile/GpsRemoval.h"
#include "jpegfile/Markers.h"
#include "jpegfile/MpfIndex.h"
#include "jpegfile/XmpText.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

using namespace jpeg_markers;
constexpr char kIsoGainMap[] = "urn:iso:std:iso:ts:21496:-1";  // with its zero: 28 bytes

// For each segment: false when it must not be carried.
void RemoveGps(std::vector<JpegSegment>& segments, bool& changed) {
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [&](JpegSegment& segment) {
                                      // The flag is only ever raised, so a value the caller set
                                      // earlier survives; dropping a whole segment counts as a
                                      // change too.
                                      if (RemoveGpsFrom(segment, changed)) return false;
                                      changed = true;
                                      return true;
                                  }),
                   segments.end());
}

}  // namespace

bool IsIsoGainMapSegment(const JpegSegment& segment) {
    // The size test keeps the comparison inside the payload, and comparing the final zero as well
    // rejects a longer name that merely starts the same.
    return segment.marker == kApp2 && segment.payload.size() >= sizeof(kIsoGainMap) &&
           std::memcmp(segment.payload.data(), kIsoGainMap, sizeof(kIsoGainMap)) == 0;
}

bool RemoveGpsFrom(JpegSegment& segment, bool& changed) {
    if (segment.marker != kApp1) return true;
    // XMP shares the APP1 marker with Exif, so the payload decides which remover runs.
    if (IsXmpPayload(segment.payload)) {
        if (RemoveXmpGps(segment.payload)) changed = true;
        return true;
    }
    switch (RemoveExifGps(segment.payload.data(), static_cast<int>(segment.payload.size()))) {
        case GpsRemoval::NoGps:
            return true;
        case GpsRemoval::Removed:
            changed = true;
            return true;
        case GpsRemoval::Unremovable:
            return false;
    }
    return false;
}

CarriedSegments ChooseCarried(const std::vector<JpegSegment>& source, const CarryOptions& options) {
    CarriedSegments carried;
    const bool hasIcc = std::any_of(source.begin(), source.end(), IsIccChunk);
    if (options.policy == MetadataPolicy::None) {
        if (!options.stripIcc && IccChunksAreWhole(source))
            std::copy_if(source.begin(), source.end(), std::back_inserter(carried.segments),
                         IsIccChunk);
        // Anything else all would carry, or pictures behind the first, is left out.
        const std::vector<JpegSegment> all = SelectMetadata(source, MetadataPolicy::All);
        // No GPS step is needed on this path, since ICC chunks are all it carries.
        carried.leavesOutSource =
            std::any_of(all.begin(), all.end(),
                        [&](const JpegSegment& s) { return !IsIccChunk(s) || options.stripIcc; }) ||
            std::any_of(source.begin(), source.end(), IsMpfSegment);
        return carried;
    }

    carried.segments = SelectMetadata(source, options.policy);
    if (options.stripIcc) {
        std::erase_if(carried.segments, IsIccChunk);
        if (hasIcc) carried.leavesOutSource = true;
    }
    if (options.noGps) RemoveGps(carried.segments, carried.leavesOutSource);
    return carried;
}

std::vector<JpegSegment> GainMapDescription(const std::vector<JpegSegment>& source,
                                            const CarryOptions& options) {
    std::vector<JpegSegment> description;
    bool haveXmp = false;
    for (const JpegSegment& segment : source) {
        const bool xmp = segment.marker == kApp1 && DescribesAppendedData(segment.payload);
        // Only the first matching XMP packet is taken, but every ISO segment: XMP, ISO, XMP gives
        // the first two.
        if ((xmp && !haveXmp) || IsIsoGainMapSegment(segment)) description.push_back(segment);
        haveXmp = haveXmp || xmp;
    }
    bool changed = false;
    if (options.noGps) RemoveGps(description, changed);
    return description;
}

}  // namespace korvane
