#pragma once

// Phone and camera files with pictures behind the first one, made by the
// tests: an Ultra HDR-style file (primary JPEG with an XMP container
// directory and hdrgm: parameters, an MPF index, a grey gain-map JPEG with
// its own XMP and ISO 21496-1 segment) and a two-picture MPO. The MPF index
// is written here from the CIPA layout, independently of the program's
// reader.

#include "tests/support/ByteBuilders.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phone {

inline void Put(Bytes& out, uint32_t value, int n, bool bigEndian) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * (bigEndian ? n - 1 - i : i))));
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct MpEntry {
    uint32_t attribute;
    uint32_t size;
    uint32_t offset;
};

// "MPF\0", a TIFF header, the MP index IFD (version, number of images, MP
// entries) and the entries behind it.
inline Bytes MpfPayload(const std::vector<MpEntry>& entries, bool bigEndian = false) {
    Bytes tiff = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Put(tiff, 42, 2, bigEndian);
    Put(tiff, 8, 4, bigEndian);
    Put(tiff, 3, 2, bigEndian);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count) {
        Put(tiff, tag, 2, bigEndian);
        Put(tiff, type, 2, bigEndian);
        Put(tiff, count, 4, bigEndian);
    };
    const uint32_t listAt = 8 + 2 + 3 * 12 + 4;
    entry(0xB000, 7, 4);
    tiff.insert(tiff.end(), {'0', '1', '0', '0'});
    entry(0xB001, 4, 1);
    Put(tiff, static_cast<uint32_t>(entries.size()), 4, bigEndian);
    entry(0xB002, 7, static_cast<uint32_t>(16 * entries.size()));
    Put(tiff, listAt, 4, bigEndian);
    Put(tiff, 0, 4, bigEndian);
    for (const MpEntry& e : entries) {
        Put(tiff, e.attribute, 4, bigEndian);
        Put(tiff, e.size, 4, bigEndian);
        Put(tiff, e.offset, 4, bigEndian);
        Put(tiff, 0, 4, bigEndian);
    }
    return Cat({{'M', 'P', 'F', 0}, tiff});
}

// The MPF segment of a picture other than the first: attributes only.
inline Bytes MpfAttributes() {
    Bytes tiff = {'I', 'I'};
    Put(tiff, 42, 2, false);
    Put(tiff, 8, 4, false);
    Put(tiff, 2, 2, false);
    Put(tiff, 0xB000, 2, false);
    Put(tiff, 7, 2, false);
    Put(tiff, 4, 4, false);
    tiff.insert(tiff.end(), {'0', '1', '0', '0'});
    Put(tiff, 0xB101, 2, false);  // MPIndividualNum
    Put(tiff, 4, 2, false);
    Put(tiff, 1, 4, false);
    Put(tiff, 2, 4, false);
    Put(tiff, 0, 4, false);
    return Cat({{'M', 'P', 'F', 0}, tiff});
}

inline Bytes XmpPayload(const std::string& packet) {
    return Cat({Text(std::string("http://ns.adobe.com/xap/1.0/") + '\0'), Text(packet)});
}

// The primary picture's packet: gain-map version and the container
// directory, the gain map's length in it.
inline std::string PrimaryXmp(size_t gainMapLength) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"test\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"\n"
           "    xmlns:Container=\"http://ns.google.com/photos/1.0/container/\"\n"
           "    xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"\n"
           "   hdrgm:Version=\"1.0\">\n"
           "   <Container:Directory>\n"
           "    <rdf:Seq>\n"
           "     <rdf:li rdf:parseType=\"Resource\">\n"
           "      <Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/>\n"
           "     </rdf:li>\n"
           "     <rdf:li rdf:parseType=\"Resource\">\n"
           "      <Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" "
           "Item:Length=\"" +
           std::to_string(gainMapLength) +
           "\"/>\n"
           "     </rdf:li>\n"
           "    </rdf:Seq>\n"
           "   </Container:Directory>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>";
}

inline std::string GainMapXmp() {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"test\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" "
           "xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"\n"
           "   hdrgm:Version=\"1.0\" hdrgm:GainMapMin=\"0\" hdrgm:GainMapMax=\"2.5\"\n"
           "   hdrgm:Gamma=\"1\" hdrgm:OffsetSDR=\"0.015625\" hdrgm:OffsetHDR=\"0.015625\"\n"
           "   hdrgm:HDRCapacityMin=\"0\" hdrgm:HDRCapacityMax=\"2.5\" "
           "hdrgm:BaseRenditionIsHDR=\"False\"/>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>";
}

inline Bytes IsoGainMapPayload(bool full) {
    Bytes payload = Text(std::string("urn:iso:std:iso:ts:21496:-1") + '\0');
    payload.insert(payload.end(), {0, 0, 0, 0});  // minimum and writer version
    if (full) payload = Cat({payload, Filler(40, 0x33)});
    return payload;
}

inline Bytes AfterSoi(const Bytes& jpeg) {
    return Bytes(jpeg.begin() + 2, jpeg.end());
}

// SOI, the segments (each a whole segment), then the encoding after its SOI.
inline Bytes Assemble(const std::vector<Bytes>& segments, const Bytes& encoded) {
    Bytes file = {0xFF, 0xD8};
    for (const Bytes& s : segments)
        file = Cat({file, s});
    return Cat({file, AfterSoi(encoded)});
}

// A file whose first picture carries `before` segments, then the MPF index,
// then `after`, its pictures behind it listed with the given attributes.
// fromFileStart: the offsets count from the file's start, as some tools
// write them, instead of from the index's TIFF header.
inline Bytes WithIndex(const std::vector<Bytes>& before, const std::vector<Bytes>& after,
                       const Bytes& primary, const std::vector<Bytes>& pictures,
                       const std::vector<uint32_t>& attributes, bool fromFileStart = false) {
    std::vector<MpEntry> entries(1 + pictures.size(), MpEntry{0, 0, 0});
    auto build = [&] {
        std::vector<Bytes> segments = before;
        segments.push_back(Segment(0xE2, MpfPayload(entries)));
        segments.insert(segments.end(), after.begin(), after.end());
        return Assemble(segments, primary);
    };
    size_t tiffStart = 2;
    for (const Bytes& s : before)
        tiffStart += s.size();
    tiffStart += 4 + 4;
    if (fromFileStart) tiffStart = 0;
    const size_t firstSize = build().size();
    entries[0] = {attributes[0], static_cast<uint32_t>(firstSize), 0};
    size_t at = firstSize;
    for (size_t i = 0; i < pictures.size(); ++i) {
        entries[i + 1] = {attributes[i + 1], static_cast<uint32_t>(pictures[i].size()),
                          static_cast<uint32_t>(at - tiffStart)};
        at += pictures[i].size();
    }
    Bytes file = build();
    for (const Bytes& picture : pictures)
        file = Cat({file, picture});
    return file;
}

// A grey picture, as gain maps are.
inline JpegRecipe GreyRecipe(int width, int height, int quality) {
    JpegRecipe grey;
    grey.width = width;
    grey.height = height;
    grey.components = 1;
    grey.inSpace = JCS_GRAYSCALE;
    grey.quality = quality;
    return grey;
}

inline JpegRecipe PrimaryRecipe(int width, int height, unsigned seed = 1) {
    JpegRecipe primary;
    primary.width = width;
    primary.height = height;
    primary.quality = 97;
    primary.seed = seed;
    return primary;
}

// A gain map as phones store it: its own XMP and ISO 21496-1 segment.
inline Bytes GainMapPicture(int width, int height) {
    JpegRecipe gain = GreyRecipe(width, height, 97);
    gain.seed = 7;
    return Assemble(
        {Segment(0xE1, XmpPayload(GainMapXmp())), Segment(0xE2, IsoGainMapPayload(true))},
        MakeJpeg(gain));
}

struct UltraHdr {
    Bytes file;
    Bytes gainMap;  // the picture behind the primary, as stored
};

// A 160 x 120 colour primary with Exif (the orientation given), the XMP
// directory and an ISO version segment, and a 40 x 30 grey gain map.
inline UltraHdr MakeUltraHdr(int orientation = 1, int width = 160, int height = 120,
                             bool fromFileStart = false) {
    UltraHdr made;
    made.gainMap = GainMapPicture(width / 4, height / 4);
    const JpegRecipe primary = PrimaryRecipe(width, height);
    made.file = WithIndex({Segment(0xE1, OrientedExif(orientation, width, height)),
                           Segment(0xE1, XmpPayload(PrimaryXmp(made.gainMap.size()))),
                           Segment(0xE2, IsoGainMapPayload(false))},
                          {}, MakeJpeg(primary), {made.gainMap}, {0x030000, 0}, fromFileStart);
    return made;
}

// A phone's motion photo: the video (a small MP4 of boxes ftyp and mdat)
// behind the picture's EOI, described by the XMP container directory
// (Primary, then MotionPhoto with its length) and, as older phones do, by
// GCamera:MicroVideoOffset, the video's distance from the file's end.
inline Bytes MotionVideo(size_t size = 6000, unsigned seed = 5) {
    Bytes video;
    Put(video, 24, 4, true);
    video = Cat({video, Text("ftypmp42"), Bytes{0, 0, 0, 0}, Text("isommp42")});
    Put(video, static_cast<uint32_t>(size - 24), 4, true);
    video = Cat({video, Text("mdat")});
    return Cat({video, MakeNoise(size - video.size(), seed)});
}

inline std::string MotionXmp(const std::vector<std::pair<std::string, size_t>>& items,
                             size_t microVideoOffset) {
    std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"test\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\"\n"
        "    xmlns:Container=\"http://ns.google.com/photos/1.0/container/\"\n"
        "    xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"\n"
        "   GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\"";
    if (microVideoOffset != 0)
        packet +=
            "\n   GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" "
            "GCamera:MicroVideoOffset=\"" +
            std::to_string(microVideoOffset) + "\"";
    packet +=
        ">\n   <Container:Directory>\n    <rdf:Seq>\n     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\" "
        "Item:Length=\"0\" Item:Padding=\"0\"/>\n     </rdf:li>\n";
    for (const auto& [semantic, length] : items)
        packet +=
            "     <rdf:li rdf:parseType=\"Resource\">\n      <Container:Item Item:Semantic=\"" +
            semantic + "\" Item:Mime=\"" +
            (semantic == "MotionPhoto" ? "video/mp4" : "image/jpeg") + "\" Item:Length=\"" +
            std::to_string(length) + "\" Item:Padding=\"0\"/>\n     </rdf:li>\n";
    packet +=
        "    </rdf:Seq>\n   </Container:Directory>\n  </rdf:Description>\n"
        " </rdf:RDF>\n</x:xmpmeta>";
    return packet;
}

struct MotionPhoto {
    Bytes file;
    Bytes video;
};

// A 160 x 120 primary with Exif and the motion XMP, the video behind it.
inline MotionPhoto MakeMotionPhoto(bool microVideo = false, unsigned seed = 3) {
    const JpegRecipe primary = PrimaryRecipe(160, 120, seed);
    MotionPhoto made;
    made.video = MotionVideo(6000, seed);
    const std::string xmp =
        MotionXmp({{"MotionPhoto", made.video.size()}}, microVideo ? made.video.size() : 0);
    made.file =
        Cat({Assemble({Segment(0xE1, OrientedExif(1, 160, 120)), Segment(0xE1, XmpPayload(xmp))},
                      MakeJpeg(primary)),
             made.video});
    return made;
}

// The Ultra HDR file of MakeUltraHdr with a video behind its gain map,
// the directory listing both.
inline MotionPhoto MakeHdrMotionPhoto() {
    const Bytes gainMap = GainMapPicture(40, 30);
    const JpegRecipe primary = PrimaryRecipe(160, 120);
    MotionPhoto made;
    made.video = MotionVideo(5000, 9);
    const std::string xmp = MotionXmp(
        {{"GainMap", gainMap.size()}, {"MotionPhoto", made.video.size()}}, made.video.size());
    made.file =
        Cat({WithIndex({Segment(0xE1, OrientedExif(1, 160, 120)), Segment(0xE1, XmpPayload(xmp)),
                        Segment(0xE2, IsoGainMapPayload(false))},
                       {}, MakeJpeg(primary), {gainMap}, {0x030000, 0}),
             made.video});
    return made;
}

struct Mpo {
    Bytes file;
    Bytes second;
};

// Two 120 x 90 views, each with Exif; the second with its attribute MPF.
inline Mpo MakeMpo() {
    JpegRecipe view;
    view.width = 120;
    view.height = 90;
    view.quality = 97;
    Mpo made;
    view.seed = 11;
    made.second = Assemble(
        {Segment(0xE1, OrientedExif(1, 120, 90)), Segment(0xE2, MpfAttributes())}, MakeJpeg(view));
    view.seed = 3;
    made.file = WithIndex({Segment(0xE1, OrientedExif(1, 120, 90))}, {}, MakeJpeg(view),
                          {made.second}, {0x20020002, 0x020002});
    return made;
}

}  // namespace phone
