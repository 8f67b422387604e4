#pragma once

#include <cstdint>
#include <functional>

namespace korvane {

// The bounded walk over the directories (IFDs) of an Exif payload, shared by
// the code that reads or rewrites single tags in place.

// The integers of the TIFF block in its byte order. Every access is checked
// with Fits first; offsets are 64-bit so that a stored offset near 2^32 plus
// a field size cannot wrap around.
class TiffView {
public:
    TiffView(unsigned char* tiff, uint64_t size, bool bigEndian)
        : m_tiff(tiff), m_size(size), m_bigEndian(bigEndian) {}

    uint64_t size() const { return m_size; }
    bool Fits(uint64_t offset, uint64_t bytes) const {
        return offset <= m_size && bytes <= m_size - offset;
    }
    uint32_t Read(uint64_t offset, int n) const;
    void Write(uint64_t offset, uint32_t value, int n) const;

private:
    unsigned char* m_tiff;
    uint64_t m_size;
    bool m_bigEndian;
};

// An Exif payload's TIFF block and the offset of its IFD0; valid() is false
// when the payload is no Exif block (header "Exif\0\0", at least 14 bytes) or
// its IFD0 offset lies outside the block.
struct ExifTiff {
    TiffView view{nullptr, 0, false};
    uint64_t ifd0 = 0;
    bool valid = false;
};
ExifTiff OpenExifTiff(unsigned char* payload, int length);

constexpr uint64_t kIfdEntrySize = 12;
constexpr uint64_t kIfdValueField = 8;  // offset of the value field inside an entry

enum class IfdKind { Ifd0, Chained, ExifPrivate };
enum class IfdScope {
    Ifd0Only,
    // IFD0, the IFDs chained behind it (IFD1, the thumbnail's, and any after
    // it) and the Exif private IFD that IFD0 points to.
    ChainAndExifIfd,
};

// Calls onEntry(entry offset, tag, kind) for every entry that lies wholly in
// the block, IFD by IFD, each IFD offset visited at most once and at most 64
// IFDs in all. An IFD's walk ends at a count, entry or next-IFD field that
// would reach past the block; entries before it are still visited. The
// callback must not change the entries' tag, count or offset fields.
void WalkIfdEntries(const TiffView& view, uint64_t ifd0, IfdScope scope,
                    const std::function<void(uint64_t entry, uint32_t tag, IfdKind kind)>& onEntry);

}  // namespace korvane
