#include "jpegfile/ExifPatcher.h"

#include "jpegfile/ExifWalk.h"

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

constexpr uint32_t kPixelXDimension = 0xA002;
constexpr uint32_t kPixelYDimension = 0xA003;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;

// One flag byte per offset of the TIFF block: which entries are dimension tags
// and how many bytes of each will be rewritten. Marking by offset keeps every
// entry once, however the directories overlap, and needs one allocation of at
// most 64 KB whatever the block holds.
class EntryMap {
public:
    enum Flag : unsigned char {
        kWidthEntry = 2,
        kHeightEntry = 4,
        kWriteShort = 8,
        kWriteLong = 16,
    };

    explicit EntryMap(uint64_t size)
        : m_flags(new (std::nothrow) unsigned char[size]()), m_size(size) {}
    bool valid() const { return m_flags != nullptr; }
    uint64_t size() const { return m_size; }
    bool Has(uint64_t offset, Flag flag) const { return (m_flags[offset] & flag) != 0; }
    void Set(uint64_t offset, Flag flag) { m_flags[offset] |= flag; }

private:
    std::unique_ptr<unsigned char[]> m_flags;
    uint64_t m_size;
};

// Marks the dimension entries of every IFD walked; false when there are none.
bool MarkDimensionEntries(const TiffView& view, uint64_t ifd0, EntryMap& map) {
    bool foundDimension = false;
    WalkIfdEntries(
        view, ifd0, IfdScope::ChainAndExifIfd, [&](uint64_t entry, uint32_t tag, IfdKind) {
            if (tag != kPixelXDimension && tag != kPixelYDimension) return;
            map.Set(entry,
                    tag == kPixelXDimension ? EntryMap::kWidthEntry : EntryMap::kHeightEntry);
            foundDimension = true;
        });
    return foundDimension;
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
        if (map.Has(entry, EntryMap::kWriteShort)) view.Write(entry + kIfdValueField, value, 2);
        if (map.Has(entry, EntryMap::kWriteLong)) view.Write(entry + kIfdValueField, value, 4);
    }
}

}  // namespace

bool PatchExifDimensions(unsigned char* payload, int length, int width, int height) {
    const ExifTiff tiff = OpenExifTiff(payload, length);
    if (!tiff.valid) return false;

    EntryMap map(tiff.view.size());
    if (!map.valid()) return false;
    if (!MarkDimensionEntries(tiff.view, tiff.ifd0, map)) return false;

    // Every decision stands before the first write, so entries that share bytes
    // in a malformed block cannot change each other's fate or the walk.
    const bool allRewritable = PlanRewrites(tiff.view, map);
    Rewrite(tiff.view, map, EntryMap::kWidthEntry, static_cast<uint32_t>(width));
    Rewrite(tiff.view, map, EntryMap::kHeightEntry, static_cast<uint32_t>(height));
    return allRewritable;
}

}  // namespace korvane
