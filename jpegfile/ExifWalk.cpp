#include "jpegfile/ExifWalk.h"

#include "jpegfile/ExifPatcher.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTiffStart = sizeof(kExifHeader);
constexpr int kMinimumPayload = 14;  // Exif header + TIFF header
constexpr uint32_t kExifIfdPointer = 0x8769;
// Far more directories than any camera writes; a bound on hostile chains.
constexpr size_t kMaxIfds = 64;

// Walks the entries of one IFD. Returns the next-IFD offset, or 0 when the
// chain ends here: no entries, or a count, entry or next-IFD field that would
// reach past the block. The Exif IFD pointer of IFD0 goes to exifIfd.
uint64_t ScanIfd(const TiffView& view, uint64_t ifd, IfdKind kind, uint64_t& exifIfd,
                 const std::function<void(uint64_t, uint32_t, IfdKind)>& onEntry) {
    if (!view.Fits(ifd, 2)) return 0;
    const uint64_t count = view.Read(ifd, 2);
    if (count == 0) return 0;

    const uint64_t firstEntry = ifd + 2;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = firstEntry + i * kIfdEntrySize;
        if (!view.Fits(entry, kIfdEntrySize)) return 0;
        const uint32_t tag = view.Read(entry, 2);
        onEntry(entry, tag, kind);
        // The pointer is read as a 4-byte offset whatever type the entry claims.
        if (kind == IfdKind::Ifd0 && tag == kExifIfdPointer && exifIfd == 0)
            exifIfd = view.Read(entry + kIfdValueField, 4);
    }

    const uint64_t nextField = firstEntry + count * kIfdEntrySize;
    if (!view.Fits(nextField, 4)) return 0;
    return view.Read(nextField, 4);
}

}  // namespace

uint32_t TiffView::Read(uint64_t offset, int n) const {
    return m_bigEndian ? ReadBigEndian(m_tiff + offset, n) : ReadLittleEndian(m_tiff + offset, n);
}

void TiffView::Write(uint64_t offset, uint32_t value, int n) const {
    if (m_bigEndian)
        WriteBigEndian(m_tiff + offset, value, n);
    else
        WriteLittleEndian(m_tiff + offset, value, n);
}

ExifTiff OpenExifTiff(unsigned char* payload, int length) {
    ExifTiff tiff;
    if (!payload || length < kMinimumPayload) return tiff;
    if (std::memcmp(payload, kExifHeader, sizeof(kExifHeader)) != 0) return tiff;
    // Only the first letter of the byte-order mark counts.
    const bool bigEndian = payload[kTiffStart] == 'M';
    tiff.view =
        TiffView(payload + kTiffStart, static_cast<uint64_t>(length) - kTiffStart, bigEndian);
    tiff.ifd0 = tiff.view.Read(4, 4);
    tiff.valid = tiff.ifd0 < tiff.view.size();
    return tiff;
}

void WalkIfdEntries(const TiffView& view, uint64_t ifd0, IfdScope scope,
                    const std::function<void(uint64_t, uint32_t, IfdKind)>& onEntry) {
    // IFD0 may stand at offset 0 in a malformed block; only later links treat
    // 0 as the end of the chain.
    std::vector<uint64_t> visited{ifd0};
    auto mayVisit = [&](uint64_t ifd) {
        if (ifd == 0 || ifd >= view.size() || visited.size() >= kMaxIfds) return false;
        if (std::find(visited.begin(), visited.end(), ifd) != visited.end()) return false;
        visited.push_back(ifd);
        return true;
    };

    uint64_t exifIfd = 0;  // 0: IFD0 names no Exif IFD
    uint64_t next = ScanIfd(view, ifd0, IfdKind::Ifd0, exifIfd, onEntry);
    if (scope == IfdScope::Ifd0Only) return;
    while (mayVisit(next))
        next = ScanIfd(view, next, IfdKind::Chained, exifIfd, onEntry);
    if (mayVisit(exifIfd)) ScanIfd(view, exifIfd, IfdKind::ExifPrivate, exifIfd, onEntry);
}

}  // namespace korvane
