// The segment-level pieces behind phone pictures: the MPF index reader and
// its rewriting, the pictures it lists, the gain map's container lengths in
// XMP, GPS removal from Exif and XMP, and the choice of carried segments
// with --metadata none, --strip-icc and --no-gps.
#include "fileio/UniqueFd.h"
#include "fileio/UniqueFile.h"
#include "jpegfile/CarriedSegments.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/GpsRemoval.h"
#include "jpegfile/MpfIndex.h"
#include "jpegfile/TrailingData.h"
#include "jpegfile/XmpText.h"
#include "tests/support/PhonePictures.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdio>

#include <string>
#include <vector>

using namespace korvane;
using namespace phone;

namespace {

// ---------------------------------------------------------------------------
// The MPF index

TEST(MpfIndex, ReadsAndRewritesEntriesInEitherByteOrder) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        // Each triple is attribute, size and offset. Both byte orders go through the same checks,
        // so a reader that ignores the II or MM mark fails in one of the two rounds.
        Bytes payload = MpfPayload({{0x030000, 5000, 0}, {0, 700, 4990}}, bigEndian);
        std::vector<MpfEntry> entries;
        std::string reason;
        ASSERT_EQ(ParseMpfIndex(payload.data(), payload.size(), entries, reason), MpfParse::Index);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].attribute, 0x030000u);
        EXPECT_EQ(entries[0].size, 5000u);
        EXPECT_EQ(entries[1].size, 700u);
        EXPECT_EQ(entries[1].offset, 4990u);

        const Bytes before = payload;
        // The attributes here are 0 on purpose: rewriting takes sizes and offsets from the list
        // but leaves the stored attributes alone, so the first entry must still carry 0x030000
        // afterwards.
        const std::vector<MpfEntry> places = {{0, 4000, 0}, {0, 650, 3980}};
        ASSERT_TRUE(RewriteMpfEntries(payload.data(), payload.size(), places));
        EXPECT_EQ(payload, MpfPayload({{0x030000, 4000, 0}, {0, 650, 3980}}, bigEndian));
        EXPECT_EQ(payload.size(), before.size());
        // Another number of pictures is refused, nothing written.
        const std::vector<MpfEntry> three(3);
        EXPECT_FALSE(RewriteMpfEntries(payload.data(), payload.size(), three));
    }
}

// A payload without an index is an ordinary case and gives no reason, while an index that
// contradicts itself must be reported with one. Callers rely on telling the two results apart.
TEST(MpfIndex, TellsNoIndexFromAMalformedOne) {
    struct Case {
        const char* name;
        Bytes payload;
        MpfParse parse;
    };
    Bytes countMismatch = MpfPayload({{0, 1, 0}, {0, 2, 3}});
    // The sum is 34: 4 bytes of signature, 8 of TIFF header, 2 of entry count, one whole 12-byte
    // entry, then 8 bytes into the second entry, where its value starts.
    countMismatch[4 + 8 + 2 + 12 + 8] = 3;  // NumberOfImages 3 for two entries
    Bytes entriesOutside = MpfPayload({{0, 1, 0}, {0, 2, 3}});
    // An MP entry takes 16 bytes, so 20 bytes less cuts into both entries and the list runs past
    // the end of the payload.
    entriesOutside.resize(entriesOutside.size() - 20);
    const std::vector<Case> cases = {
        {"Junk", Cat({{'M', 'P', 'F', 0}, Filler(60)}), MpfParse::NotAnIndex},
        {"AttributesOnly", MpfAttributes(), MpfParse::NotAnIndex},
        {"NoSignature", Filler(80), MpfParse::NotAnIndex},
        {"CountMismatch", countMismatch, MpfParse::Malformed},
        {"EntriesOutside", entriesOutside, MpfParse::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MpfEntry> entries;
        std::string reason;
        EXPECT_EQ(ParseMpfIndex(c.payload.data(), c.payload.size(), entries, reason), c.parse);
        // The reason is filled for Malformed and stays empty for NotAnIndex.
        EXPECT_EQ(reason.empty(), c.parse != MpfParse::Malformed);
    }
}

TEST(MpfIndex, FindsTheListedPicturesOrSaysWhyNot) {
    const UltraHdr hdr = MakeUltraHdr();
    AppendedPictures found = FindAppendedPictures(hdr.file.data(), hdr.file.size());
    ASSERT_EQ(found.state, AppendedPictures::State::Listed) << found.reason;
    ASSERT_EQ(found.pictures.size(), 1u);
    // Each pair holds a position counted from the start of the file and a length. The offsets
    // inside the index count from its own TIFF header instead, so the finder has to convert them.
    EXPECT_EQ(found.pictures[0].first, hdr.file.size() - hdr.gainMap.size());
    EXPECT_EQ(found.pictures[0].second, hdr.gainMap.size());
    EXPECT_TRUE(IsMpfSegment(found.index));

    // The same index in front of other bytes.
    const size_t first = hdr.file.size() - hdr.gainMap.size();
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes notJpeg = hdr.file;
    // Breaks the second byte of the start marker FF D8. The listed place and size still fit the
    // file, so the bytes found there have to be looked at.
    notJpeg[first + 1] = 0x00;
    const Mpo mpo = MakeMpo();
    // Cut makes the listed size reach one byte past the end of the file. HeaderOnly keeps the size
    // right, as 4 marker bytes plus filler equal the gain map's length, but start and end markers
    // alone are no picture.
    const std::vector<Case> malformed = {
        {"Cut", Bytes(hdr.file.begin(), hdr.file.end() - 1)},
        {"NotJpeg", notJpeg},
        {"HeaderOnly", Cat({Bytes(hdr.file.begin(), hdr.file.begin() + static_cast<long>(first)),
                            Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Filler(hdr.gainMap.size() - 4)})},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.name);
        found = FindAppendedPictures(c.file.data(), c.file.size());
        EXPECT_EQ(found.state, AppendedPictures::State::Malformed);
        EXPECT_FALSE(found.reason.empty());
        // A malformed index yields no pictures at all, not a partial list.
        EXPECT_TRUE(found.pictures.empty());
    }
    // Two pictures stored back to back are both listed, each where it lies.
    JpegRecipe small;
    const Bytes picture = MakeJpeg(small);
    // The last list has one attribute per picture with the first picture included, hence three
    // values for two appended ones.
    const Bytes backToBack = WithIndex({}, {}, MakeJpeg(small), {picture, picture}, {0, 0, 0});
    found = FindAppendedPictures(backToBack.data(), backToBack.size());
    ASSERT_EQ(found.state, AppendedPictures::State::Listed) << found.reason;
    ASSERT_EQ(found.pictures.size(), 2u);
    EXPECT_EQ(found.pictures[0].first + picture.size(), found.pictures[1].first);
    EXPECT_EQ(found.pictures[1].first + picture.size(), backToBack.size());
    EXPECT_EQ(found.pictures[1].second, picture.size());
    // Two pictures listed at the same place overlap.
    Bytes twice = WithIndex({}, {}, MakeJpeg(small), {picture, picture}, {0, 0, 0});
    // With the last picture cut off, the file ends where the first appended one does, while the
    // index still has three entries.
    twice.resize(twice.size() - picture.size());
    const SegmentScan scan = ScanSegments(twice.data(), twice.size());
    std::vector<MpfEntry> entries;
    std::string reason;
    ASSERT_EQ(ParseMpfIndex(scan.segments[0].payload.data(), scan.segments[0].payload.size(),
                            entries, reason),
              MpfParse::Index);
    // Entry 0 stands for the first picture, so the appended ones are entries 1 and 2. Entry 2 now
    // begins 10 bytes behind the start of entry 1.
    entries[2].offset = entries[1].offset + 10;
    Bytes patched = scan.segments[0].payload;
    ASSERT_TRUE(RewriteMpfEntries(patched.data(), patched.size(), entries));
    // The index is the first segment, so its payload starts at byte 6: 2 bytes of start marker, 2
    // of segment marker and 2 of segment length. Rewriting keeps the payload's size, which is why
    // it can be copied over the old one.
    std::copy(patched.begin(), patched.end(), twice.begin() + 6);
    EXPECT_EQ(FindAppendedPictures(twice.data(), twice.size()).state,
              AppendedPictures::State::Malformed);

    // No index, an index of one picture, or a segment that is no index: nothing.
    for (const Bytes& file :
         {MakeJpeg(small), WithIndex({}, {}, MakeJpeg(small), {}, {0x030000}),
          Assemble({Segment(0xE2, Cat({{'M', 'P', 'F', 0}, Filler(40)}))}, MakeJpeg(small))})
        EXPECT_EQ(FindAppendedPictures(file.data(), file.size()).state,
                  AppendedPictures::State::None);
    EXPECT_EQ(FindAppendedPictures(mpo.file.data(), mpo.file.size()).state,
              AppendedPictures::State::Listed);
}

// ---------------------------------------------------------------------------
// The container directory

std::string PacketOf(const Bytes& payload) {
    // Skips the 28 characters of the XMP namespace name and the NUL that ends them. The payload
    // must be at least 29 bytes long.
    return std::string(payload.begin() + 29, payload.end());
}

TEST(XmpText, SetsTheGainMapLengthInEitherForm) {
    Bytes attribute = XmpPayload(PrimaryXmp(123));
    ASSERT_TRUE(DescribesGainMap(attribute));
    // One length serves a directory of two items, because the primary picture comes first and
    // takes none.
    const std::vector<uint64_t> lengths = {98765};
    ASSERT_TRUE(SetContainerItemLengths(attribute, lengths));
    // Compared with a packet built with the new length from the start, so a change to any other
    // character would show.
    EXPECT_EQ(PacketOf(attribute), PrimaryXmp(98765));

    // The element form, another prefix, and padding that takes the growth.
    const std::string element =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
        "xmlns:GC='http://ns.google.com/photos/1.0/container/' "
        "xmlns:I='http://ns.google.com/photos/1.0/container/item/'><GC:Directory><rdf:Seq>"
        "<rdf:li><GC:Item><I:Semantic>Primary</I:Semantic></GC:Item></rdf:li>"
        "<rdf:li><GC:Item><I:Semantic>GainMap</I:Semantic><I:Length>9</I:Length></GC:Item>"
        "</rdf:li></rdf:Seq></GC:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
    // Stands between the XML and the closing xpacket instruction, where spaces may be used up
    // without changing what the packet says.
    const std::string padding(20, ' ');
    Bytes packet = XmpPayload(element + padding + "<?xpacket end=\"w\"?>");
    const size_t size = packet.size();
    ASSERT_TRUE(SetContainerItemLengths(packet, lengths));
    std::string expected = element;
    expected.replace(expected.find(">9<") + 1, 1, "98765");
    // Going from 9 to 98765 adds 4 characters, so 4 of the 20 spaces are taken and 16 remain. The
    // trailer stays in place and the packet keeps its size.
    EXPECT_EQ(PacketOf(packet), expected + std::string(16, ' ') + "<?xpacket end=\"w\"?>");
    EXPECT_EQ(packet.size(), size);

    // No directory: false, unchanged.
    Bytes gainMap = XmpPayload(GainMapXmp());
    const Bytes before = gainMap;
    // True even though there is no directory: mentioning a gain map does not mean that there is a
    // length to set, so the setter's result needs its own check.
    EXPECT_TRUE(DescribesGainMap(gainMap));
    EXPECT_FALSE(SetContainerItemLengths(gainMap, lengths));
    EXPECT_EQ(gainMap, before);
}

// A motion photo's directory: the items' lengths read back, an item with
// padding (or without a length) refused; the MicroVideoOffset rewritten.
TEST(XmpText, ReadsTheMotionPhotoItemsAndItsOffset) {
    Bytes packet = XmpPayload(MotionXmp({{"GainMap", 1916}, {"MotionPhoto", 6000}}, 6000));
    ASSERT_TRUE(DescribesAppendedData(packet));
    ASSERT_TRUE(HasContainerDirectory(packet));
    std::vector<uint64_t> lengths;
    ASSERT_TRUE(ReadContainerItems(packet, lengths));
    // The lengths come in directory order, which is also the order expected when they are set
    // again.
    EXPECT_EQ(lengths, (std::vector<uint64_t>{1916, 6000}));
    uint64_t offset = 0;
    ASSERT_TRUE(ReadMicroVideoOffset(packet, offset));
    EXPECT_EQ(offset, 6000u);
    // The offset and the item lengths are stored separately and nothing compares them: here the
    // offset becomes 123456 while the video item stays at 6000. Whoever changes one has to keep
    // the other in step.
    ASSERT_TRUE(SetMicroVideoOffset(packet, 123456));
    ASSERT_TRUE(ReadMicroVideoOffset(packet, offset));
    EXPECT_EQ(offset, 123456u);
    const std::vector<uint64_t> redone = {20000, 6000};
    ASSERT_TRUE(SetContainerItemLengths(packet, redone));
    ASSERT_TRUE(ReadContainerItems(packet, lengths));
    EXPECT_EQ(lengths, redone);

    std::string padded = MotionXmp({{"MotionPhoto", 6000}}, 0);
    // The search runs from the end, so the last item is the one changed. Padding adds bytes that
    // the item's length does not count, and the lengths alone would then no longer tell where the
    // data lies.
    padded.replace(padded.rfind("Item:Padding=\"0\""), 16, "Item:Padding=\"8\"");
    EXPECT_FALSE(ReadContainerItems(XmpPayload(padded), lengths));
    std::string noLength = MotionXmp({{"MotionPhoto", 6000}}, 0);
    // Removes the whole 18-character attribute. One item without a length makes the reader refuse
    // the directory instead of returning the lengths it did find.
    noLength.replace(noLength.rfind("Item:Length=\"6000\""), 18, "");
    EXPECT_FALSE(ReadContainerItems(XmpPayload(noLength), lengths));
    // The gain map's own packet describes nothing behind it.
    EXPECT_FALSE(HasContainerDirectory(XmpPayload(GainMapXmp())));
    EXPECT_FALSE(ReadMicroVideoOffset(XmpPayload(PrimaryXmp(5)), offset));
}

// ---------------------------------------------------------------------------
// Behind the pictures

uint64_t ImageEndOf(const Bytes& file) {
    // FindImageEnd works on a descriptor, so the bytes go into an anonymous file in memory, which
    // disappears when UniqueFd closes it.
    const UniqueFd memory(memfd_create("picture", MFD_CLOEXEC));
    if (!memory ||
        write(memory.Get(), file.data(), file.size()) != static_cast<ssize_t>(file.size()))
        return 0;
    // Writing has left the file position at the end, so the search must not depend on the current
    // position. A result of 0 means that no end was found, and the failed setup above returns the
    // same value.
    return FindImageEnd(memory.Get());
}

// The first picture's end through baseline and progressive scans, restart
// markers and stuffed bytes, with data behind it; none in a cut file.
TEST(TrailingData, FindsTheEndOfTheFirstPicture) {
    JpegRecipe recipe;
    recipe.width = 70;
    recipe.height = 50;
    const Bytes baseline = MakeJpeg(recipe);
    recipe.progressive = true;
    // Noise needs 70 * 50 * 3 = 10500 bytes, three for each pixel. It compresses badly, so the
    // scans are long and likely to contain stuffed bytes.
    const Bytes progressive = MakeJpeg(recipe, MakeNoise(70 * 50 * 3, 3));
    for (const Bytes* file : {&baseline, &progressive}) {
        EXPECT_EQ(ImageEndOf(*file), file->size());
        EXPECT_EQ(ImageEndOf(Cat({*file, MotionVideo(3000, 1)})), file->size());
        // The second copy brings an end marker of its own, so searching for the last one in the
        // file would give twice the right position.
        EXPECT_EQ(ImageEndOf(Cat({*file, *file})), file->size());
        // The last two bytes are the end marker FF D9. Without them the result is 0, not the size
        // of the file.
        EXPECT_EQ(ImageEndOf(Bytes(file->begin(), file->end() - 2)), 0u);
    }
    const MotionPhoto motion = MakeMotionPhoto();
    // The index or XMP is not consulted here, as the function gets a bare descriptor; the end
    // before the video comes from the JPEG data itself.
    EXPECT_EQ(ImageEndOf(motion.file), motion.file.size() - motion.video.size());
}

// Zeros behind the picture, also as the hole of a sparse file (looked at
// without reading it), and one byte of data far inside the hole.
TEST(TrailingData, TellsZeroPaddingFromData) {
    TempDir dir;
    const std::string path = dir / "sparse.jpg";
    const Bytes picture = MakeJpeg(JpegRecipe{});
    WriteBytes(path, Cat({picture, Bytes(5000, 0)}));
    // Opens the file anew for each check, so every call sees its current size and content. A
    // failed open counts as false.
    auto zeros = [&] {
        const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return file && IsZeroPadding(file.Get(), picture.size());
    };
    EXPECT_TRUE(zeros());
    // Extends the file to 1 GiB. The added range reads as zeros without taking up disk blocks.
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
    EXPECT_TRUE(zeros());
    {
        // The mode r+b keeps the existing content, where w would empty the file. The enclosing
        // block matters too: closing the stream flushes the buffered byte to the file before the
        // next check opens it.
        UniqueFile stream(std::fopen(path.c_str(), "r+b"));
        ASSERT_TRUE(stream);
        // 40 << 20 is 41943040, well behind the 5000 written zeros and well before the end at 1
        // GiB.
        ASSERT_EQ(std::fseek(stream.get(), 40 << 20, SEEK_SET), 0);
        ASSERT_EQ(std::fputc(1, stream.get()), 1);
    }
    EXPECT_FALSE(zeros());
}

// The XMP accounts for the bytes behind the pictures exactly, or not at all.
TEST(TrailingData, DescribesOnlyWhatAddsUp) {
    const MotionPhoto hdr = MakeHdrMotionPhoto();
    const SegmentScan scan = ScanSegments(hdr.file.data(), hdr.file.size());
    const uint64_t video = hdr.video.size();
    // The directory lists the gain map and the video. The 1 says that one appended picture is
    // already accounted for, so the video's length is left and must equal the bytes behind the
    // pictures.
    TrailingData data = DescribeTrailingData(scan.segments, 1, video);
    EXPECT_EQ(data.state, TrailingData::State::Described);
    EXPECT_EQ(data.lengths, (std::vector<uint64_t>{video}));
    EXPECT_TRUE(data.microVideo);
    // One byte more or less, or the gain map not carried as a picture.
    EXPECT_EQ(DescribeTrailingData(scan.segments, 1, video + 1).state,
              TrailingData::State::Undescribed);
    EXPECT_EQ(DescribeTrailingData(scan.segments, 1, video - 1).state,
              TrailingData::State::Undescribed);
    // With no picture accounted for, the gain map's length counts as well, and gain map plus video
    // is more than the video alone.
    EXPECT_EQ(DescribeTrailingData(scan.segments, 0, video).state,
              TrailingData::State::Undescribed);
    // No bytes behind the pictures gives None, even though the XMP still speaks of a video.
    EXPECT_EQ(DescribeTrailingData(scan.segments, 1, 0).state, TrailingData::State::None);
    // Without a directory, the MicroVideoOffset alone.
    const std::string micro =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
        "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MicroVideo=\"1\" "
        "GCamera:MicroVideoOffset=\"4000\"/></rdf:RDF></x:xmpmeta>";
    const std::vector<JpegSegment> microOnly = {{0xE1, XmpPayload(micro)}};
    EXPECT_EQ(DescribeTrailingData(microOnly, 0, 4000).state, TrailingData::State::Described);
    EXPECT_EQ(DescribeTrailingData(microOnly, 0, 4001).state, TrailingData::State::Undescribed);
    EXPECT_EQ(DescribeTrailingData({}, 0, 10).state, TrailingData::State::Undescribed);
}

// ---------------------------------------------------------------------------
// GPS removal

// IFD0: Make, Orientation, the Exif pointer, the GPS pointer; the Exif IFD
// with the dimensions; the GPS IFD with a latitude (3 RATIONALs behind it)
// and its reference; IFD1 with a 6-byte "thumbnail" that follows.
Bytes ExifWithGps(bool bigEndian) {
    Bytes tiff = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    auto put = [&](uint32_t v, int n) { Put(tiff, v, n, bigEndian); };
    // Writes one 12-byte directory entry: tag, type, count, and a 4-byte field holding the value
    // or an offset to it.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        // A single SHORT sits in the first two bytes of the field. In MM order 6 must become 00 06
        // 00 00; written as a 4-byte number it would be 00 00 00 06 and read back as 0.
        if (type == 3 && count == 1) {
            put(value, 2);
            put(0, 2);
        } else {
            put(value, 4);
        }
    };
    // Pointers are written before the data they point to, so all places are worked out first,
    // counted from the TIFF header: Exif IFD 62, GPS IFD 92, latitude 122, IFD1 146, thumbnail
    // 176. The writes below must follow this layout exactly.
    const uint32_t ifd0 = 8, exif = ifd0 + 2 + 4 * 12 + 4, gps = exif + 2 + 2 * 12 + 4;
    const uint32_t latitude = gps + 2 + 2 * 12 + 4, ifd1 = latitude + 24;
    const uint32_t thumbnail = ifd1 + 2 + 2 * 12 + 4;
    put(42, 2);
    put(ifd0, 4);
    put(4, 2);
    // Three characters fit into the value field, so they are stored there and not behind an
    // offset. The two constants differ so that both byte orders give the same bytes, 4B 4F 00 00.
    entry(0x010F, 2, 3, bigEndian ? 0x4B4F0000u : 0x00004F4Bu);
    entry(0x0112, 3, 1, 6);
    entry(0x8769, 4, 1, exif);
    entry(0x8825, 4, 1, gps);
    put(ifd1, 4);
    put(2, 2);
    entry(0xA002, 4, 1, 640);
    entry(0xA003, 4, 1, 480);
    put(0, 4);
    put(2, 2);
    entry(0x0001, 2, 2, bigEndian ? 0x4E000000u : 0x0000004Eu);  // "N"
    // Three RATIONALs take 24 bytes, too many for the field, so it holds their offset. They are
    // 35/1, 9/1 and 3000/100, or 35 degrees, 9 minutes, 30 seconds.
    entry(0x0002, 5, 3, latitude);
    put(0, 4);
    for (const uint32_t v : {35u, 1u, 9u, 1u, 3000u, 100u})
        put(v, 4);
    put(2, 2);
    entry(0x0201, 4, 1, thumbnail);
    entry(0x0202, 4, 1, 6);
    put(0, 4);
    tiff.insert(tiff.end(), {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9});
    return Cat({{'E', 'x', 'i', 'f', 0, 0}, tiff});
}

TEST(GpsRemoval, DropsThePointerAndZerosTheDirectoryOnly) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        Bytes payload = ExifWithGps(bigEndian);
        const Bytes before = payload;
        const int length = static_cast<int>(payload.size());
        ASSERT_EQ(RemoveExifGps(payload.data(), length), GpsRemoval::Removed);
        EXPECT_EQ(payload.size(), before.size());
        // IFD0 takes 2 + 48 + 4 = 54 bytes and the Exif IFD 2 + 24 + 4 = 30, so the GPS directory
        // starts at payload byte 98, which is 92 plus the 6 bytes of Exif header.
        const size_t tiff = 6, ifd0 = tiff + 8, gps = tiff + 8 + 54 + 30;
        // IFD0 now holds three entries, its next-IFD offset moved up, the
        // freed 12 bytes zero.
        EXPECT_EQ(ReadInteger(&payload[ifd0], bigEndian, 2), 3u);
        EXPECT_EQ(ReadInteger(&payload[ifd0 + 2 + 36], bigEndian, 4),
                  ReadInteger(&before[ifd0 + 2 + 48], bigEndian, 4));
        // With three entries IFD0 ends after 2 + 36 + 4 = 42 bytes instead of 54. The gap is
        // zeroed, not closed, because moving what follows would break every offset stored in the
        // block.
        EXPECT_EQ(Bytes(payload.begin() + ifd0 + 2 + 40, payload.begin() + ifd0 + 2 + 52),
                  Bytes(12, 0));
        // The GPS directory and its values are zero; everything behind them
        // (IFD1, the thumbnail) as it was.
        EXPECT_EQ(Bytes(payload.begin() + gps, payload.begin() + gps + 30 + 24), Bytes(54, 0));
        // The directory's 30 bytes and the 24 of its values make 54, so this starts at IFD1.
        EXPECT_EQ(Bytes(payload.begin() + gps + 54, payload.end()),
                  Bytes(before.begin() + gps + 54, before.end()));
        // The other tags still read as before.
        EXPECT_EQ(ReadExifOrientation(payload.data(), length), 6);
        // Finds the size tags through the Exif pointer, which shows that the pointer still leads
        // to its directory. The call writes to the payload, so the copy for the next comparison is
        // taken after it.
        EXPECT_TRUE(PatchExifDimensions(payload.data(), length, 64, 48));
        // Nothing left to remove.
        const Bytes once = payload;
        EXPECT_EQ(RemoveExifGps(payload.data(), length), GpsRemoval::NoGps);
        EXPECT_EQ(payload, once);
    }
}

TEST(GpsRemoval, LeavesOtherBlocksAndRefusesACutDirectory) {
    Bytes plain = OrientedExif(3, 10, 20);
    const Bytes before = plain;
    EXPECT_EQ(RemoveExifGps(plain.data(), static_cast<int>(plain.size())), GpsRemoval::NoGps);
    EXPECT_EQ(plain, before);
    Bytes xmp = XmpPayload("<x/>");
    // XMP shares the APP1 marker with Exif, so such a block has to be passed over as NoGps, not
    // reported as Unremovable.
    EXPECT_EQ(RemoveExifGps(xmp.data(), static_cast<int>(xmp.size())), GpsRemoval::NoGps);

    // IFD0 cut inside its next-IFD offset: the entries cannot be moved.
    Bytes cut = ExifWithGps(false);
    // Keeps 66 bytes: 6 of Exif header, 8 of TIFF header, 2 of count, 48 for the four entries and
    // half of the 4-byte offset behind them.
    cut.resize(6 + 8 + 2 + 48 + 2);
    EXPECT_EQ(RemoveExifGps(cut.data(), static_cast<int>(cut.size())), GpsRemoval::Unremovable);

    // A GPS pointer aimed at IFD0 itself: IFD0 survives the zeroing.
    Bytes aimed = ExifWithGps(false);
    // Byte 60 is the value field of the fourth entry, the GPS pointer: 16 bytes up to the first
    // entry, 36 for three entries, 8 into the fourth. The new value 8 is the offset of IFD0.
    WriteLittleEndian(&aimed[6 + 8 + 2 + 36 + 8], 8, 4);
    ASSERT_EQ(RemoveExifGps(aimed.data(), static_cast<int>(aimed.size())), GpsRemoval::Removed);
    EXPECT_EQ(ReadExifOrientation(aimed.data(), static_cast<int>(aimed.size())), 6);
}

TEST(GpsRemoval, TakesGpsPropertiesOutOfXmp) {
    // Two prefixes are bound to the Exif namespace, so properties under either must go, while dc
    // belongs to another namespace.
    const std::string head =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description rdf:about=\"\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:e2='http://ns.adobe.com/exif/1.0/' "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    Bytes payload = XmpPayload(head +
                               " exif:GPSLatitude=\"35,9.5N\"\n   e2:GPSLongitude='129,9.6E' "
                               "exif:ExposureTime=\"1/100\">\n"
                               "  <exif:GPSAltitude>125/10</exif:GPSAltitude>\n"
                               "  <exif:GPSVersionID/>\n"
                               "  <dc:title>GPS and more</dc:title>\n"
                               "</rdf:Description></rdf:RDF></x:xmpmeta>");
    ASSERT_TRUE(RemoveXmpGps(payload));
    // An attribute goes together with the white space before it, and an element with its
    // indentation, but the line breaks behind the elements stay, which leaves three in a row. The
    // title stays because it has GPS in its text, not in its name.
    EXPECT_EQ(PacketOf(payload), head +
                                     " exif:ExposureTime=\"1/100\">\n\n\n"
                                     "  <dc:title>GPS and more</dc:title>\n"
                                     "</rdf:Description></rdf:RDF></x:xmpmeta>");
    // The result says whether something was removed, so a second pass gives false.
    EXPECT_FALSE(RemoveXmpGps(payload));
}

// ---------------------------------------------------------------------------
// The choice of carried segments

TEST(CarriedSegments, NoneKeepsTheProfileAndStripIccDropsIt) {
    // The NUL belongs to the signature and is appended on its own, since a string built from a
    // literal stops at the first NUL. The two ones are the chunk's number and the number of
    // chunks.
    const Bytes icc = Cat({Text(std::string("ICC_PROFILE") + '\0'), {1, 1}, Filler(30)});
    const std::vector<JpegSegment> source = {
        {0xE1, OrientedExif(6, 10, 10)}, {0xE2, icc}, {0xFE, Text("comment")}};
    struct Case {
        const char* name;
        CarryOptions options;
        std::vector<JpegSegment> carried;
        bool leavesOut;
    };
    // Under the Exif policy the lost comment does not count as leaving something out, but the
    // stripped profile does. Carried segments keep their source order.
    const std::vector<Case> cases = {
        {"Exif", {MetadataPolicy::Exif, false, false}, {source[0], source[1]}, false},
        {"ExifStripIcc", {MetadataPolicy::Exif, true, false}, {source[0]}, true},
        {"All", {MetadataPolicy::All, false, false}, source, false},
        {"None", {MetadataPolicy::None, false, false}, {source[1]}, true},
        {"NoneStripIcc", {MetadataPolicy::None, true, false}, {}, true},
        {"NoGpsWithoutGps", {MetadataPolicy::Exif, false, true}, {source[0], source[1]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CarriedSegments carried = ChooseCarried(source, c.options);
        EXPECT_EQ(carried.segments, c.carried);
        EXPECT_EQ(carried.leavesOutSource, c.leavesOut);
    }
    // None of a source with the profile alone leaves nothing out.
    EXPECT_FALSE(ChooseCarried({source[1]}, {MetadataPolicy::None, false, false}).leavesOutSource);
}

TEST(CarriedSegments, NoGpsCleansAndDropsWhatCannotBeCleaned) {
    Bytes cut = ExifWithGps(false);
    cut.resize(6 + 8 + 2 + 48 + 2);
    const std::vector<JpegSegment> source = {{0xE1, ExifWithGps(false)}, {0xE1, cut}};
    // Even the All policy gives way to the GPS option: a block whose position data cannot be
    // removed is dropped whole.
    const CarriedSegments carried = ChooseCarried(source, {MetadataPolicy::All, false, true});
    ASSERT_EQ(carried.segments.size(), 1u);  // the cut block is not carried
    EXPECT_TRUE(carried.leavesOutSource);
    Bytes expected = ExifWithGps(false);
    // The expected bytes come from RemoveExifGps itself, so this checks that the choice applies
    // that removal; what the removal does to the bytes is tested on its own above.
    ASSERT_EQ(RemoveExifGps(expected.data(), static_cast<int>(expected.size())),
              GpsRemoval::Removed);
    EXPECT_EQ(carried.segments[0].payload, expected);
}

TEST(CarriedSegments, GainMapDescriptionIsTheXmpAndIsoSegments) {
    const UltraHdr hdr = MakeUltraHdr();
    const SegmentScan scan = ScanSegments(hdr.file.data(), hdr.file.size());
    const std::vector<JpegSegment> description = GainMapDescription(scan.segments, {});
    ASSERT_EQ(description.size(), 2u);
    EXPECT_EQ(description[0], scan.segments[1]);
    EXPECT_TRUE(IsIsoGainMapSegment(description[1]));
    // An Exif block alone describes no gain map, so the result is empty.
    EXPECT_TRUE(GainMapDescription({{0xE1, OrientedExif(1, 1, 1)}}, {}).empty());
}

}  // namespace
