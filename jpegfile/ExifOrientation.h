#pragma once

namespace korvane {

// The Orientation tag (0x0112) of an Exif payload (the body of an APP1
// segment, "Exif\0\0" and a TIFF block), read and reset in place. Only IFD0,
// the main picture's directory, is looked at; the thumbnail's is left alone.

// 1..8 when IFD0 holds the tag as SHORT with count 1 and a value in that
// range (the first such entry, should there be several); 0 otherwise, also
// for a payload that is no Exif block.
int ReadExifOrientation(const unsigned char* payload, int length);

// Sets every Orientation entry of IFD0 that is a SHORT with count 1 to 1
// (upright), in place; no other byte changes. True when at least one entry
// was rewritten.
bool ResetExifOrientation(unsigned char* payload, int length);

}  // namespace korvane
