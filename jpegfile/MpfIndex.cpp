/*
 * Reads, checks and rewrites the index that lists further pictures stored behind a JPEG's first
 * one. LocateEntries is the common base: it validates the TIFF block and finds the entry list,
 * which ParseMpfIndex then copies out and RewriteMpfEntries overwrites in place.
 * FindAppendedPictures covers a whole file, going from FindMpfPayload through ParseMpfIndex to
 * PlacePictures, which turns the offsets into file positions and verifies what lies there. Absence
 * of an index is kept apart from a malformed one throughout, and only the latter carries a reason.
 */
#include "jpegfile/MpfIndex.h"

#include "i18n/Messages.h"
#include "jpegfile/ExifWalk.h"
#include "jpegfile/Markers.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

using namespace jpeg_markers;
constexpr uint32_t kNumberOfImages = 0xB001;
constexpr uint32_t kMpEntry = 0xB002;
constexpr uint32_t kTypeLong = 4;
constexpr uint64_t kEntrySize = 16;
constexpr uint64_t kTiffHeaderSize = 8;

bool IsMpfPayload(const unsigned char* payload, size_t size) {
    return size >= kMpfSignatureSize && std::memcmp(payload, "MPF\0", kMpfSignatureSize) == 0;
}

// Where the entry list lies in the TIFF block and how many entries it holds.
struct EntryList {
    // The default lets the early returns below mean "no index" without setting anything. The view
    // points into the caller's payload, which has to outlive this struct.
    MpfParse parse = MpfParse::NotAnIndex;
    std::string reason;
    TiffView view{nullptr, 0, false};
    uint64_t offset = 0;
    uint64_t count = 0;
};

EntryList LocateEntries(const unsigned char* payload, size_t size) {
    EntryList list;
    // The signature and the TIFF header take 4 + 8 = 12 bytes, so the fixed header fields read
    // below lie inside the payload.
    if (!IsMpfPayload(payload, size) || size < kMpfSignatureSize + kTiffHeaderSize) return list;
    const unsigned char* tiff = payload + kMpfSignatureSize;
    const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!bigEndian && !(tiff[0] == 'I' && tiff[1] == 'I')) return list;
    // The view is only written through by RewriteMpfEntries, on its own copy.
    list.view = TiffView(const_cast<unsigned char*>(tiff), size - kMpfSignatureSize, bigEndian);
    if (list.view.Read(2, 2) != 42) return list;
    const uint64_t ifd = list.view.Read(4, 4);

    bool haveCount = false;
    bool haveEntries = false;
    uint64_t count = 0;
    uint64_t entryBytes = 0;
    uint32_t entryType = 0;
    WalkIfdEntries(list.view, ifd, IfdScope::Ifd0Only, [&](uint64_t entry, uint32_t tag, IfdKind) {
        // The first entry with a tag wins; a later duplicate is ignored.
        if (tag == kNumberOfImages && !haveCount) {
            haveCount = true;
            // Anything but a single LONG becomes 0, which the range check below reports as an
            // impossible count.
            count = list.view.Read(entry + 2, 2) == kTypeLong && list.view.Read(entry + 4, 4) == 1
                        ? list.view.Read(entry + kIfdValueField, 4)
                        : 0;
        } else if (tag == kMpEntry && !haveEntries) {
            haveEntries = true;
            entryType = list.view.Read(entry + 2, 2);
            entryBytes = list.view.Read(entry + 4, 4);
            // Even one 16-byte entry is too large for the four-byte value field, so the field
            // holds the list's offset in the TIFF block.
            list.offset = list.view.Read(entry + kIfdValueField, 4);
        }
    });
    if (!haveCount && !haveEntries) return list;

    // Set ahead of the checks, so that each failing branch only has to give its reason. The count
    // is bounded before it is multiplied, and the byte size must match exactly: two pictures need
    // 32 bytes of type 7 (UNDEFINED).
    list.parse = MpfParse::Malformed;
    if (!haveCount || !haveEntries)
        list.reason = Tr("다중 그림 색인에 그림 수나 항목이 없습니다");
    else if (count == 0 || count > kMaxMpfPictures)
        list.reason = Tr("다중 그림 색인의 그림 수가 있을 수 없는 값입니다");
    else if (entryBytes != count * kEntrySize || entryType != 7)
        list.reason = Tr("다중 그림 색인의 항목이 그림 수와 맞지 않습니다");
    else if (!list.view.Fits(list.offset, count * kEntrySize))
        list.reason = Tr("다중 그림 색인의 항목이 세그먼트 밖에 있습니다");
    else {
        list.parse = MpfParse::Index;
        list.count = count;
    }
    return list;
}

// The payload of the file's first MPF segment ahead of SOS: its offset in
// the file and its size; false when there is none.
bool FindMpfPayload(const unsigned char* file, size_t size, size_t& offset, size_t& length) {
    // Walks the raw bytes without copying payloads, because the caller needs the position in the
    // file, which a JpegSegment does not keep.
    if (size < 2 || file[0] != kMarkerPrefix || file[1] != kSoiCode) return false;
    size_t pos = 2;
    for (;;) {
        if (pos >= size || file[pos] != kMarkerPrefix) return false;
        while (pos < size && file[pos] == kMarkerPrefix)
            ++pos;  // fill bytes ahead of the marker code
        if (pos >= size) return false;
        const unsigned char code = file[pos++];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // standalone
        if (code == 0x00 || code == kSoiCode || code == kEoiCode || code == kSos) return false;
        if (size - pos < 2) return false;
        const size_t field = file[pos] * 256u + file[pos + 1];
        // field counts from pos, its own two bytes included, so this test puts the whole segment
        // inside the data. It also lets pos += field land exactly on the next marker.
        if (field < 2 || field > size - pos) return false;
        if (code == kApp2 && IsMpfPayload(file + pos + 2, field - 2)) {
            offset = pos + 2;
            length = field - 2;
            return true;
        }
        pos += field;
    }
}

// Where each picture after the first lies when the offsets count from
// `base`: wholly in the file behind the first picture's header, none
// overlapping another, each a JPEG file whose header reaches its first scan.
bool PlacePictures(const unsigned char* file, size_t size, const std::vector<MpfEntry>& entries,
                   uint64_t base, uint64_t headerEnd,
                   std::vector<std::pair<size_t, size_t>>& pictures, std::string& reason) {
    // The caller may try a second base with the same vector, so places left by a failed attempt
    // must go.
    pictures.clear();
    for (size_t i = 1; i < entries.size(); ++i) {
        const uint64_t start = base + entries[i].offset;
        const uint64_t length = entries[i].size;
        // Offset 0 is reserved for the first picture. start > size is tested before size - start
        // is formed, which would otherwise wrap: in a file of 1000 bytes, a picture at 900 may
        // have 100 bytes but not 101.
        if (entries[i].offset == 0 || start < headerEnd || length < 4 || start > size ||
            length > size - start) {
            reason = Tr("다중 그림 색인이 파일 밖을 가리킵니다");
            return false;
        }
        pictures.emplace_back(static_cast<size_t>(start), static_cast<size_t>(length));
    }
    // Sorting a copy keeps pictures in the index's order. Once sorted by start, comparing
    // neighbours is enough to find an overlap; a picture that begins exactly where the previous
    // one ends is accepted.
    std::vector<std::pair<size_t, size_t>> sorted = pictures;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i - 1].first + sorted[i - 1].second > sorted[i].first) {
            reason = Tr("다중 그림 색인의 그림들이 서로 겹칩니다");
            return false;
        }
    // Runs last, because the pointer and length given to ScanSegments are only valid after the
    // bounds check above.
    for (const auto& [start, length] : pictures)
        if (!ScanSegments(file + start, length).complete()) {
            reason = Tr("다중 그림 색인이 가리키는 그림이 JPEG 그림이 아닙니다");
            return false;
        }
    return true;
}

// Takes found by value and empties pictures, so no half-filled list leaves with the Malformed
// state. A copied index segment stays in the result.
AppendedPictures Malformed(AppendedPictures found, const std::string& reason) {
    found.state = AppendedPictures::State::Malformed;
    found.reason = reason;
    found.pictures.clear();
    return found;
}

}  // namespace

bool IsMpfSegment(const JpegSegment& segment) {
    return segment.marker == kApp2 && IsMpfPayload(segment.payload.data(), segment.payload.size());
}

MpfParse ParseMpfIndex(const unsigned char* payload, size_t size, std::vector<MpfEntry>& entries,
                       std::string& reason) {
    // Cleared first, so entries is empty for each outcome other than Index.
    entries.clear();
    const EntryList list = LocateEntries(payload, size);
    if (list.parse != MpfParse::Index) {
        reason = list.reason;
        return list.parse;
    }
    for (uint64_t i = 0; i < list.count; ++i) {
        const uint64_t at = list.offset + i * kEntrySize;
        // Attribute, size and offset fill the first 12 of an entry's 16 bytes; the last four are
        // not read.
        entries.push_back(
            {list.view.Read(at, 4), list.view.Read(at + 4, 4), list.view.Read(at + 8, 4)});
    }
    return MpfParse::Index;
}

bool RewriteMpfEntries(unsigned char* payload, size_t size, std::span<const MpfEntry> places) {
    const EntryList list = LocateEntries(payload, size);
    // Both conditions are settled before the first write, so a refused payload stays untouched.
    if (list.parse != MpfParse::Index || list.count != places.size()) return false;
    for (size_t i = 0; i < places.size(); ++i) {
        const uint64_t at = list.offset + i * kEntrySize;
        // For the second entry, at is list.offset + 16, so its size goes to list.offset + 20 and
        // its offset to list.offset + 24. The attribute and the last four bytes keep their values.
        list.view.Write(at + 4, places[i].size, 4);
        list.view.Write(at + 8, places[i].offset, 4);
    }
    return true;
}

AppendedPictures FindAppendedPictures(const unsigned char* file, size_t size) {
    AppendedPictures found;
    size_t payloadOffset = 0;
    size_t payloadSize = 0;
    if (!FindMpfPayload(file, size, payloadOffset, payloadSize)) return found;
    std::vector<MpfEntry> entries;
    std::string reason;
    const MpfParse parse = ParseMpfIndex(file + payloadOffset, payloadSize, entries, reason);
    if (parse == MpfParse::NotAnIndex) return found;
    if (parse == MpfParse::Malformed) return Malformed(found, reason);
    // A single entry describes the file's own first picture, so nothing is appended and the state
    // stays None.
    if (entries.size() < 2) return found;

    found.index.marker = kApp2;
    found.index.payload.assign(file + payloadOffset, file + payloadOffset + payloadSize);
    // Offsets count from the TIFF header; some tools count them from the
    // file's start instead, which is taken only when every listed picture is
    // then found where the index says.
    const uint64_t tiffStart = payloadOffset + kMpfSignatureSize;
    // A position in the file, whichever base the offsets use, so it serves both attempts below.
    const uint64_t headerEnd = payloadOffset + payloadSize;
    std::string why;
    // With the payload at 100 and an entry offset of 5000, the first attempt looks at 104 + 5000 =
    // 5104 and the second at 5000. When both fail, the reason from the first is reported, as it
    // follows the regular way of counting.
    if (!PlacePictures(file, size, entries, tiffStart, headerEnd, found.pictures, why) &&
        !PlacePictures(file, size, entries, 0, headerEnd, found.pictures, reason))
        return Malformed(found, why);
    found.state = AppendedPictures::State::Listed;
    return found;
}

}  // namespace korvane
