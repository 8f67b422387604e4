#include "jpegfile/ExifPatcher.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace korvane {

uint32_t ReadLittleEndian(const unsigned char* data, int n) {
    uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    return value;
}

uint32_t ReadBigEndian(const unsigned char* data, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | data[i];
    return value;
}

void WriteLittleEndian(unsigned char* data, uint32_t value, int n) {
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(value >> (8 * i));
}

void WriteBigEndian(unsigned char* data, uint32_t value, int n) {
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
}

uint32_t ReadInteger(const unsigned char* data, bool bigEndian, int n) {
    return bigEndian ? ReadBigEndian(data, n) : ReadLittleEndian(data, n);
}

void WriteInteger(unsigned char* data, bool bigEndian, uint32_t value, int n) {
    if (bigEndian)
        WriteBigEndian(data, value, n);
    else
        WriteLittleEndian(data, value, n);
}

namespace {

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTiffStart = sizeof(kExifHeader);
constexpr int kMinimumPayload = 14;  // Exif header + TIFF header
constexpr uint32_t kPixelXDimension = 0xA002;
constexpr uint32_t kPixelYDimension = 0xA003;
constexpr uint32_t kExifIfdPointer = 0x8769;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;
constexpr uint64_t kEntrySize = 12;
constexpr uint64_t kValueField = 8;  // offset of the value field inside an entry
// Far more directories than any camera writes; a bound on hostile chains.
constexpr int kMaxIfds = 64;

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
    uint32_t Read(uint64_t offset, int n) const {
        return ReadInteger(m_tiff + offset, m_bigEndian, n);
    }
    void Write(uint64_t offset, uint32_t value, int n) const {
        WriteInteger(m_tiff + offset, m_bigEndian, value, n);
    }

private:
    unsigned char* m_tiff;
    uint64_t m_size;
    bool m_bigEndian;
};

// One flag byte per offset of the TIFF block: which IFDs were visited, which
// entries are dimension tags and how many bytes of each will be rewritten.
// Marking by offset keeps every entry once, however the directories overlap,
// and needs one allocation of at most 64 KB whatever the block holds.
class EntryMap {
public:
    enum Flag : unsigned char {
        kVisitedIfd = 1,
        kWidthEntry = 2,
        kHeightEntry = 4,
        kWriteShort = 8,
        kWriteLong = 16,
    };

    explicit EntryMap(uint64_t size) : m_flags(size), m_size(size) {}
    bool valid() const { return m_flags.size() == m_size; }
    uint64_t size() const { return m_size; }
    bool Has(uint64_t offset, Flag flag) const { return (m_flags[offset] & flag) != 0; }
    void Set(uint64_t offset, Flag flag) { m_flags[offset] |= flag; }

private:
    std::vector<unsigned char> m_flags;
    uint64_t m_size;
};

struct Walk {
    bool foundDimension = false;
    uint64_t exifIfd = 0;  // 0: IFD0 names no Exif IFD
};

// Marks the dimension entries of one IFD. Returns the next-IFD offset, or 0
// when the chain ends here: no entries, or a count, entry or next-IFD field
// that would reach past the block (entries that do fit are still marked).
uint64_t ScanIfd(const TiffView& view, uint64_t ifd, bool isIfd0, EntryMap& map, Walk& walk) {
    if (!view.Fits(ifd, 2)) return 0;
    const uint64_t count = view.Read(ifd, 2);
    if (count == 0) return 0;

    const uint64_t firstEntry = ifd + 2;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = firstEntry + i * kEntrySize;
        if (!view.Fits(entry, kEntrySize)) return 0;
        const uint32_t tag = view.Read(entry, 2);
        if (tag == kPixelXDimension || tag == kPixelYDimension) {
            map.Set(entry,
                    tag == kPixelXDimension ? EntryMap::kWidthEntry : EntryMap::kHeightEntry);
            walk.foundDimension = true;
        }
        // The pointer is read as a 4-byte offset whatever type the entry claims.
        if (isIfd0 && tag == kExifIfdPointer && walk.exifIfd == 0)
            walk.exifIfd = view.Read(entry + kValueField, 4);
    }

    const uint64_t nextField = firstEntry + count * kEntrySize;
    if (!view.Fits(nextField, 4)) return 0;
    return view.Read(nextField, 4);
}

// IFD0, the IFDs chained behind it (IFD1, the thumbnail's, and any after it)
// and the Exif private IFD that IFD0 points to, each visited at most once.
Walk MarkDimensionEntries(const TiffView& view, uint64_t ifd0, EntryMap& map) {
    Walk walk;
    int visits = 0;
    auto mayVisit = [&](uint64_t ifd) {
        if (ifd == 0 || ifd >= view.size() || visits >= kMaxIfds) return false;
        if (map.Has(ifd, EntryMap::kVisitedIfd)) return false;
        map.Set(ifd, EntryMap::kVisitedIfd);
        ++visits;
        return true;
    };

    // IFD0 may stand at offset 0 in a malformed block; only later links treat
    // 0 as the end of the chain.
    map.Set(ifd0, EntryMap::kVisitedIfd);
    ++visits;
    for (uint64_t ifd = ScanIfd(view, ifd0, true, map, walk); mayVisit(ifd);)
        ifd = ScanIfd(view, ifd, false, map, walk);

    if (mayVisit(walk.exifIfd)) ScanIfd(view, walk.exifIfd, false, map, walk);
    return walk;
}

// Decides, before anything is written, how each marked entry is rewritten:
// SHORT and LONG entries of count 1 only. False when some entry cannot be.
bool PlanRewrites(const TiffView& view, EntryMap& map) {
    bool allRewritable = true;
    for (uint64_t entry = 0; entry < map.size(); ++entry) {
        if (!map.Has(entry, EntryMap::kWidthEntry) && !map.Has(entry, EntryMap::kHeightEntry))
            continue;
        const uint32_t type = view.Read(entry + 2, 2);
        const uint32_t count = view.Read(entry + 4, 4);
        if (count == 1 && type == kTypeShort)
            map.Set(entry, EntryMap::kWriteShort);
        else if (count == 1 && type == kTypeLong)
            map.Set(entry, EntryMap::kWriteLong);
        else
            allRewritable = false;
    }
    return allRewritable;
}

void Rewrite(const TiffView& view, const EntryMap& map, EntryMap::Flag role, uint32_t value) {
    for (uint64_t entry = 0; entry < map.size(); ++entry) {
        if (!map.Has(entry, role)) continue;
        // A SHORT goes into the first two bytes of the value field; the other two stay.
        if (map.Has(entry, EntryMap::kWriteShort)) view.Write(entry + kValueField, value, 2);
        if (map.Has(entry, EntryMap::kWriteLong)) view.Write(entry + kValueField, value, 4);
    }
}

}  // namespace

bool PatchExifDimensions(unsigned char* payload, int length, int width, int height) {
    if (!payload || length < kMinimumPayload) return false;
    if (std::memcmp(payload, kExifHeader, sizeof(kExifHeader)) != 0) return false;

    // Only the first letter of the byte-order mark counts.
    const bool bigEndian = payload[kTiffStart] == 'M';
    const TiffView view(payload + kTiffStart, static_cast<uint64_t>(length) - kTiffStart,
                        bigEndian);
    const uint64_t ifd0 = view.Read(4, 4);
    if (ifd0 >= view.size()) return false;

    EntryMap map(view.size());
    if (!map.valid()) return false;
    const Walk walk = MarkDimensionEntries(view, ifd0, map);
    if (!walk.foundDimension) return false;

    // Every decision stands before the first write, so entries that share bytes
    // in a malformed block cannot change each other's fate or the walk.
    const bool allRewritable = PlanRewrites(view, map);
    Rewrite(view, map, EntryMap::kWidthEntry, static_cast<uint32_t>(width));
    Rewrite(view, map, EntryMap::kHeightEntry, static_cast<uint32_t>(height));
    return allRewritable;
}

}  // namespace korvane
