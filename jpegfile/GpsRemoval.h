#pragma once

#include <vector>

namespace korvane {

// The GPS position taken out of carried metadata, everything else left.

enum class GpsRemoval {
    NoGps,        // no GPS pointer in IFD0 (or no Exif block): unchanged
    Removed,      // the pointer left IFD0 and the GPS directory's bytes are zero
    Unremovable,  // a GPS pointer in an IFD0 that cannot be rewritten safely
};

// Drops every GPS IFD pointer (0x8825) from IFD0 of an Exif payload, in
// place and without changing its length: the entries behind it move up, the
// count goes down, the next-IFD offset follows and the freed bytes become 0.
// The GPS directory and its values are overwritten with zeros, except bytes
// that any other directory walked (IFD0, IFD1, the Exif and interoperability
// IFDs, the thumbnail) still uses.
GpsRemoval RemoveExifGps(unsigned char* payload, int length);

// Drops every property that states a position (attributes and elements, of
// every prefix bound to the namespace) of an XMP payload
// ("http://ns.adobe.com/xap/1.0/\0" and the packet): exif:GPS*, DJI's
// drone-dji position, heights and range-finder target, and the IPTC
// Extension's GPS* fields (the coordinates of LocationCreated, LocationShown
// and the other location structures). True when something was removed; the
// payload only shrinks.
bool RemoveXmpGps(std::vector<unsigned char>& payload);

}  // namespace korvane
