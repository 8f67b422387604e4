#include "jpegfile/GpsRemoval.h"

#include "jpegfile/ExifWalk.h"
#include "jpegfile/XmpText.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

namespace {

constexpr uint32_t kGpsIfdPointer = 0x8825;
constexpr uint32_t kInteropIfdPointer = 0xA005;
constexpr uint32_t kThumbnailOffset = 0x0201;
constexpr uint32_t kThumbnailLength = 0x0202;
// The namespaces whose properties state a position, and which of their
// properties do: the name in full, or (ending in '*') its start.
struct PositionProperties {
    std::string_view uri;
    std::vector<std::string_view> names;
};

const std::vector<PositionProperties>& PositionNamespaces() {
    static const std::vector<PositionProperties> namespaces = {
        {"http://ns.adobe.com/exif/1.0/", {"GPS*"}},
        // DJI's drones: the position (GpsLongtitude is their own spelling),
        // the heights and the laser range finder's target.
        {"http://www.dji.com/drone-dji/1.0/",
         {"GpsLatitude", "GpsLongitude", "GpsLongtitude", "Latitude", "Longitude",
          "AbsoluteAltitude", "RelativeAltitude", "LRFTargetLat", "LRFTargetLon", "LRFTargetAlt",
          "LRFTargetAbsAlt"}},
        // IPTC Extension: the coordinates of LocationCreated, LocationShown
        // and every other location structure.
        {"http://iptc.org/std/Iptc4xmpExt/2008-02-29/", {"GPS*"}},
    };
    return namespaces;
}

bool StatesPosition(std::string_view name, const std::vector<std::string_view>& names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view pattern) {
        if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
        return name == pattern;
    });
}

// Bytes of one value of each TIFF type; 0 for a type we do not know.
uint64_t TypeSize(uint32_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// One flag a byte of the TIFF block: still used by a directory we keep.
class ByteMask {
public:
    explicit ByteMask(uint64_t size) : m_bytes(size, false) {}
    void Mark(uint64_t from, uint64_t bytes) {
        const uint64_t size = m_bytes.size();
        if (from >= size) return;
        const uint64_t to = bytes > size - from ? size : from + bytes;
        std::fill(m_bytes.begin() + static_cast<long>(from),
                  m_bytes.begin() + static_cast<long>(to), true);
    }
    bool Has(uint64_t at) const { return m_bytes[at]; }

private:
    std::vector<bool> m_bytes;
};

// Where an entry's value lies when it does not stand in the entry itself.
bool OutOfLineValue(const TiffView& view, uint64_t entry, uint64_t& at, uint64_t& bytes) {
    const uint64_t unit = TypeSize(view.Read(entry + 2, 2));
    const uint64_t count = view.Read(entry + 4, 4);
    bytes = unit * count;  // at most 8 * (2^32 - 1): no overflow in 64 bits
    if (unit == 0 || bytes <= 4) return false;
    at = view.Read(entry + kIfdValueField, 4);
    return true;
}

// An IFD's table: count field, entries, next-IFD offset.
uint64_t TableBytes(const TiffView& view, uint64_t ifd) {
    return view.Fits(ifd, 2) ? 2 + kIfdEntrySize * view.Read(ifd, 2) + 4 : 0;
}

// Marks what the kept directories use: every entry with the fields around
// it, their values, the interoperability IFD and the thumbnail.
void MarkKept(const TiffView& view, uint64_t ifd0, ByteMask& kept) {
    kept.Mark(0, 8);
    kept.Mark(ifd0, TableBytes(view, ifd0));
    uint64_t thumbnail = 0;
    uint64_t thumbnailBytes = 0;
    WalkIfdEntries(view, ifd0, IfdScope::ChainAndExifIfd,
                   [&](uint64_t entry, uint32_t tag, IfdKind kind) {
                       kept.Mark(entry >= 2 ? entry - 2 : 0, kIfdEntrySize + 6);
                       uint64_t at = 0;
                       uint64_t bytes = 0;
                       if (OutOfLineValue(view, entry, at, bytes)) kept.Mark(at, bytes);
                       const uint32_t value = view.Read(entry + kIfdValueField, 4);
                       if (kind == IfdKind::ExifPrivate && tag == kInteropIfdPointer)
                           kept.Mark(value, TableBytes(view, value));
                       if (kind == IfdKind::Chained && tag == kThumbnailOffset) thumbnail = value;
                       if (kind == IfdKind::Chained && tag == kThumbnailLength)
                           thumbnailBytes = value;
                   });
    kept.Mark(thumbnail, thumbnailBytes);
}

// Zeros the GPS directory's table and values, sparing the kept bytes.
void ClearGpsDirectory(const TiffView& view, uint64_t gps, const ByteMask& kept) {
    auto clear = [&](uint64_t from, uint64_t bytes) {
        for (uint64_t i = 0; i < bytes && view.Fits(from + i, 1); ++i)
            if (!kept.Has(from + i)) view.Write(from + i, 0, 1);
    };
    if (!view.Fits(gps, 2)) return;
    const uint64_t count = view.Read(gps, 2);
    // The values first: clearing the table would lose where they are.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = gps + 2 + i * kIfdEntrySize;
        if (!view.Fits(entry, kIfdEntrySize)) break;
        uint64_t at = 0;
        uint64_t bytes = 0;
        if (OutOfLineValue(view, entry, at, bytes) && view.Fits(at, bytes)) clear(at, bytes);
    }
    clear(gps, 2 + kIfdEntrySize * count + 4);
}

bool IsPropertyNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Removes one property of `prefix` that states a position; false when none is left.
bool RemoveOneProperty(std::string& text, const std::string& prefix,
                       const std::vector<std::string_view>& names) {
    const std::string name = prefix + ":";
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t end = at + name.size();
        while (end < text.size() && IsPropertyNameChar(text[end]))
            ++end;
        if (!StatesPosition(std::string_view(text).substr(at + name.size(), end - at - name.size()),
                            names))
            continue;
        const std::string full = text.substr(at, end - at);
        if (at > 0 && text[at - 1] == '<') {
            // An element: <p:GPSx .../> or <p:GPSx ...>...</p:GPSx>.
            const size_t close = text.find('>', end);
            if (close == std::string::npos) return false;
            size_t stop = close + 1;
            if (text[close - 1] != '/') {
                const size_t endTag = text.find("</" + full + ">", close);
                if (endTag == std::string::npos) return false;
                stop = endTag + full.size() + 3;
            }
            size_t start = at - 1;
            while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
                --start;
            text.erase(start, stop - start);
            return true;
        }
        if (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1])) &&
            end + 1 < text.size() && text[end] == '=' &&
            (text[end + 1] == '"' || text[end + 1] == '\'')) {
            // An attribute: p:GPSx="...", with the white space in front of it.
            const size_t close = text.find(text[end + 1], end + 2);
            if (close == std::string::npos) return false;
            size_t start = at;
            while (start > 0 && std::isspace(static_cast<unsigned char>(text[start - 1])))
                --start;
            text.erase(start, close + 1 - start);
            return true;
        }
    }
    return false;
}

}  // namespace

GpsRemoval RemoveExifGps(unsigned char* payload, int length) {
    const ExifTiff tiff = OpenExifTiff(payload, length);
    if (!tiff.valid) return GpsRemoval::NoGps;
    const TiffView& view = tiff.view;
    const uint64_t ifd0 = tiff.ifd0;

    std::vector<uint64_t> pointers;  // the GPS pointer entries of IFD0
    WalkIfdEntries(view, ifd0, IfdScope::Ifd0Only, [&](uint64_t entry, uint32_t tag, IfdKind) {
        if (tag == kGpsIfdPointer) pointers.push_back(entry);
    });
    if (pointers.empty()) return GpsRemoval::NoGps;
    // The whole table must be there to move its entries and next-IFD offset.
    const uint64_t count = view.Read(ifd0, 2);
    if (!view.Fits(ifd0, 2 + kIfdEntrySize * count + 4)) return GpsRemoval::Unremovable;

    std::vector<uint64_t> directories;
    for (const uint64_t entry : pointers)
        directories.push_back(view.Read(entry + kIfdValueField, 4));
    ByteMask kept(view.size());
    MarkKept(view, ifd0, kept);
    for (const uint64_t gps : directories)
        ClearGpsDirectory(view, gps, kept);

    // IFD0 without the pointers, in place: entries keep their order (and so
    // their sorting by tag).
    const uint64_t first = ifd0 + 2;
    const uint32_t next = view.Read(first + count * kIfdEntrySize, 4);
    uint64_t kept0 = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t from = first + i * kIfdEntrySize;
        if (view.Read(from, 2) == kGpsIfdPointer) continue;
        const uint64_t to = first + kept0 * kIfdEntrySize;
        for (uint64_t b = 0; b < kIfdEntrySize && to != from; ++b)
            view.Write(to + b, view.Read(from + b, 1), 1);
        ++kept0;
    }
    view.Write(ifd0, static_cast<uint32_t>(kept0), 2);
    view.Write(first + kept0 * kIfdEntrySize, next, 4);
    for (uint64_t at = first + kept0 * kIfdEntrySize + 4; at < first + count * kIfdEntrySize + 4;
         ++at)
        view.Write(at, 0, 1);
    return GpsRemoval::Removed;
}

bool RemoveXmpGps(std::vector<unsigned char>& payload) {
    if (!IsXmpPayload(payload)) return false;
    std::string text(payload.begin(), payload.end());
    bool removed = false;
    for (const PositionProperties& space : PositionNamespaces())
        for (const std::string& prefix : PrefixesOf(text, space.uri))
            while (RemoveOneProperty(text, prefix, space.names))
                removed = true;
    if (removed) payload.assign(text.begin(), text.end());
    return removed;
}

}  // namespace korvane
