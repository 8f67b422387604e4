/*
 * Walks IFD0 of the payload's TIFF block for Orientation entries and either reports a value or
 * overwrites it with 1. Both functions open the block first, give up if it is not valid, and pass
 * WalkIfdEntries a callback that filters by tag and shape.
 */
#include "jpegfile/ExifOrientation.h"

#include "jpegfile/ExifWalk.h"

namespace korvane {

namespace {

constexpr uint32_t kOrientation = 0x0112;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kUpright = 1;
constexpr uint32_t kLastOrientation = 8;

// A single SHORT stands in the entry's own value field, not behind an offset.
bool IsShortSingle(const TiffView& view, uint64_t entry) {
    return view.Read(entry + 2, 2) == kTypeShort && view.Read(entry + 4, 4) == 1;
}

}  // namespace

int ReadExifOrientation(const unsigned char* payload, int length) {
    // The view is only read here.
    const ExifTiff tiff = OpenExifTiff(const_cast<unsigned char*>(payload), length);
    if (!tiff.valid) return 0;
    int orientation = 0;
    bool seen = false;
    WalkIfdEntries(tiff.view, tiff.ifd0, IfdScope::Ifd0Only,
                   [&](uint64_t entry, uint32_t tag, IfdKind) {
                       if (seen || tag != kOrientation) return;
                       // Set before the shape check, so the first Orientation entry decides alone:
                       // if it is malformed, the result stays 0.
                       seen = true;
                       if (!IsShortSingle(tiff.view, entry)) return;
                       // Two bytes, not four: big-endian 00 06 00 00 gives 6, where a four-byte
                       // read would give 393216.
                       const uint32_t value = tiff.view.Read(entry + kIfdValueField, 2);
                       if (value >= kUpright && value <= kLastOrientation)
                           orientation = static_cast<int>(value);
                   });
    return orientation;
}

bool ResetExifOrientation(unsigned char* payload, int length) {
    const ExifTiff tiff = OpenExifTiff(payload, length);
    if (!tiff.valid) return false;
    bool rewritten = false;
    // Rewriting a value field changes no tag, count or offset, so the walk
    // goes on as it would without it.
    WalkIfdEntries(tiff.view, tiff.ifd0, IfdScope::Ifd0Only,
                   [&](uint64_t entry, uint32_t tag, IfdKind) {
                       if (tag != kOrientation || !IsShortSingle(tiff.view, entry)) return;
                       tiff.view.Write(entry + kIfdValueField, kUpright, 2);
                       rewritten = true;
                   });
    return rewritten;
}

}  // namespace korvane
