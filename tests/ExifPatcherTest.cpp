/*
 * Checks the byte-order helpers and the in-place rewriting of width and height in Exif payloads.
 * ExifBuilder assembles a payload with directories at chosen offsets, and Rewrites applies the
 * expected changes to a copy without calling the patcher. The parameterised suite then runs
 * PatchExifDimensions on an exact-size HeapBlock and compares the whole payload, so a stray write
 * shows as clearly as a missing one. The truncation and random-damage tests start from CameraBlock
 * and check a weaker property, which bytes may change, because the exact result differs from cut
 * to cut and round to round.
 */
#include "jpegfile/JpegFileUtil.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// ---------------------------------------------------------------------------
// Byte-order helpers

struct OrderCase {
    // Its length, 2 or 4 in the cases here, is also the width passed to the readers.
    Bytes bytes;
    uint32_t little;
    uint32_t big;
};

// The case starting with 0x80 puts the top bit in the result in big-endian order, where a signed
// shift or sign extension would spoil it. The two-byte cases check that the upper half of the
// result stays zero.
TEST(ByteOrder, ReadsBothOrders) {
    const std::vector<OrderCase> cases = {
        {{0x01, 0x02}, 0x0201, 0x0102},
        {{0xFF, 0x00}, 0x00FF, 0xFF00},
        {{0x01, 0x02, 0x03, 0x04}, 0x04030201, 0x01020304},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 0xFFFFFFFF},
        {{0x80, 0x00, 0x00, 0x01}, 0x01000080, 0x80000001},
    };
    const CJpegFileUtil util;
    for (const OrderCase& c : cases) {
        const int n = static_cast<int>(c.bytes.size());
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ReadLittleEndian(c.bytes.data(), n), c.little);
        EXPECT_EQ(ReadBigEndian(c.bytes.data(), n), c.big);
        // The member function must agree with the free functions; its flag is true for big-endian.
        EXPECT_EQ(util.ReadInteger(c.bytes.data(), false, n), c.little);
        EXPECT_EQ(util.ReadInteger(c.bytes.data(), true, n), c.big);
    }
}

// The value is wider than the two-byte fields, so those cases prove that the high half is dropped:
// 0x11223344 written with n = 2 leaves 0x3344.
TEST(ByteOrder, WritesLowBytesOnlyAndNothingAround) {
    struct WriteCase {
        int n;
        bool bigEndian;
        Bytes field;
    };
    const std::vector<WriteCase> cases = {
        {2, false, {0x44, 0x33}},
        {2, true, {0x33, 0x44}},
        {4, false, {0x44, 0x33, 0x22, 0x11}},
        {4, true, {0x11, 0x22, 0x33, 0x44}},
    };
    const CJpegFileUtil util;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " big=" << c.bigEndian);
        // The field starts at index 1 of six 0xEE bytes, which leaves guard bytes on both sides.
        // For n = 2 in little-endian order the expected block is EE 44 33 EE EE EE.
        Bytes expected(6, 0xEE);
        std::copy(c.field.begin(), c.field.end(), expected.begin() + 1);

        Bytes plain(6, 0xEE), member(6, 0xEE);
        if (c.bigEndian)
            WriteBigEndian(plain.data() + 1, 0x11223344, c.n);
        else
            WriteLittleEndian(plain.data() + 1, 0x11223344, c.n);
        util.WriteInteger(member.data() + 1, c.bigEndian, 0x11223344, c.n);
        EXPECT_EQ(plain, expected);
        EXPECT_EQ(member, expected);
        // Reading back gives the truncated value for two bytes, not the one that was passed in.
        EXPECT_EQ(util.ReadInteger(member.data() + 1, c.bigEndian, c.n),
                  c.n == 2 ? 0x3344u : 0x11223344u);
    }
}

// ---------------------------------------------------------------------------
// An Exif payload builder: "Exif\0\0" and a TIFF block of a chosen size whose
// directories stand at offsets the test chooses. Bytes that no directory
// covers hold a pattern that never forms a dimension tag, so that a test can
// see any byte the patcher should not have touched.

constexpr uint16_t kWidthTag = 0xA002;
constexpr uint16_t kHeightTag = 0xA003;
constexpr uint16_t kExifPointer = 0x8769;
// TIFF field types. In the cases below a dimension is rewritten only as kShort or kLong with a
// count of 1; the other types make entries that must be left alone, except that kIfd is also
// accepted on the Exif pointer.
constexpr uint16_t kShort = 3, kLong = 4, kAscii = 2, kUndefined = 7, kRational = 5, kIfd = 13;
// Offsets stored inside the block count from here, while ValueField, Raw and WithValue work with
// payload offsets. Mixing the two shifts an access by six bytes.
constexpr size_t kTiff = 6;  // payload offset of the TIFF block
// The second half of a SHORT's value field, which a rewrite must keep.
constexpr unsigned char kPadHigh = 0xC3, kPadLow = 0x3C;

// One directory entry as it will be stored. For types whose data does not fit the value field,
// value is an offset, and the builder writes nothing at the place it points to.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

class ExifBuilder {
public:
    // tiffSize leaves out the six-byte prefix, so a size of 8 gives a 14-byte payload. Each header
    // part is written only if the block has room for it.
    ExifBuilder(bool bigEndian, size_t tiffSize, uint32_t ifd0 = 8)
        : m_big(bigEndian), m_bytes(kTiff + tiffSize) {
        // The mask keeps each filler byte below 0x80. The dimension tags need a 0xA0 byte and the
        // Exif pointer needs 0x87, so a walk that runs on into filler finds none of them in either
        // byte order.
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<unsigned char>((i * 13 + 0x29) & 0x7F);
        std::memcpy(m_bytes.data(), "Exif\0\0", 6);
        if (tiffSize >= 2) m_bytes[kTiff] = m_bytes[kTiff + 1] = bigEndian ? 'M' : 'I';
        if (tiffSize >= 4) Put(2, 42, 2);
        if (tiffSize >= 8) Put(4, ifd0, 4);
    }

    // A directory at a TIFF offset. count overrides the number of entries
    // stored (for directories that claim more than the block holds); the
    // next-IFD field is written only where it fits.
    ExifBuilder& Ifd(uint32_t offset, const std::vector<Entry>& entries, uint32_t next = 0,
                     std::optional<uint32_t> count = std::nullopt) {
        // An overridden count changes only this field; the entries written are still those in the
        // list. That is how a directory can claim 0xFFFF entries and hold two.
        Put(offset, count.value_or(static_cast<uint32_t>(entries.size())), 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = offset + 2 + 12 * i;
            const Entry& e = entries[i];
            Put(at, e.tag, 2);
            Put(at + 2, e.type, 2);
            Put(at + 4, e.count, 4);
            // A single SHORT fills the first two bytes of the value field in both byte orders. The
            // pad bytes behind it show whether a rewrite wrongly stores four bytes.
            if (e.type == kShort && e.count == 1) {
                Put(at + 8, e.value, 2);
                m_bytes[kTiff + at + 10] = kPadHigh;
                m_bytes[kTiff + at + 11] = kPadLow;
            } else {
                // Takes the four bytes as one number. For a SHORT with a count of 2 in big-endian
                // order this packs both values, the first in the high half.
                Put(at + 8, e.value, 4);
            }
        }
        // Leaving the field out when it does not fit lets a test end the block right behind the
        // last entry; a plain Put would throw there.
        const size_t nextField = offset + 2 + 12 * entries.size();
        if (kTiff + nextField + 4 <= m_bytes.size()) Put(nextField, next, 4);
        return *this;
    }

    // Overwrites bytes at a payload offset, not a TIFF offset: 0 is the Exif prefix and 6 the
    // first byte-order letter. Call it after Ifd, so that the directories are already in place.
    ExifBuilder& Raw(size_t payloadOffset, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + payloadOffset);
        return *this;
    }

    Bytes Build() const { return m_bytes; }

private:
    void Put(size_t tiffOffset, uint32_t value, int n) {
        const size_t at = kTiff + tiffOffset;
        // A wrongly laid out fixture stops with an exception here instead of writing past the
        // vector.
        if (at + n > m_bytes.size()) throw std::logic_error("fixture outside its block");
        for (int i = 0; i < n; ++i) {
            // The most significant byte comes first in big-endian order. For 0x8769 with n = 2 the
            // shifts are 8 then 0, giving 87 69; little-endian uses 0 then 8, giving 69 87.
            const int shift = m_big ? 8 * (n - 1 - i) : 8 * i;
            m_bytes[at + i] = static_cast<unsigned char>(value >> shift);
        }
    }

    bool m_big;
    Bytes m_bytes;
};

// Payload offset of the value field of entry `index` of the IFD at `ifd`.
size_t ValueField(uint32_t ifd, int index) {
    // Skips the two-byte count, the earlier 12-byte entries, and the tag, type and count of this
    // one. ValueField(8, 1) is 6 + 8 + 2 + 12 + 8 = 36.
    return kTiff + ifd + 2 + 12 * index + 8;
}

// The payload as a rewrite of one value field leaves it.
Bytes WithValue(Bytes payload, size_t field, uint32_t value, int n, bool bigEndian) {
    // Works on its own copy, so the caller's payload stays as the original. The bytes are stored
    // here by hand, so a fault in the tested writers cannot also slip into the expected result.
    for (int i = 0; i < n; ++i) {
        const int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
        payload[field + i] = static_cast<unsigned char>(value >> shift);
    }
    return payload;
}

constexpr int kWidth = 70000;    // 0x00011170: a SHORT keeps 0x1170
constexpr int kHeight = 144470;  // 0x00023456: a SHORT keeps 0x3456
const Entry kMake = {0x010F, kAscii, 6, 250};
const Entry kOrientation = {0x0112, kShort, 1, 1};
// The old sizes differ from the new ones, so a value field that was skipped shows up in the
// comparison.
const Entry kXShort = {kWidthTag, kShort, 1, 4000};
const Entry kYShort = {kHeightTag, kShort, 1, 3000};
const Entry kXLong = {kWidthTag, kLong, 1, 4000};
const Entry kYLong = {kHeightTag, kLong, 1, 3000};
Entry ExifPointer(uint32_t offset, uint16_t type = kLong) {
    return {kExifPointer, type, 1, offset};
}

struct PatchCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits, as
    // GoogleTest requires.
    std::string name;
    Bytes payload;
    // In these cases true means that at least one dimension was rewritten and no dimension entry
    // had to be refused. False does not mean that nothing changed; expected tells that.
    bool result;
    Bytes expected;  // the whole payload afterwards
    int width = kWidth;
    int height = kHeight;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const PatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Builders for the expected block.
struct Rewrites {
    // Used as a temporary: each call returns a reference to it, and .bytes is read at the end of
    // the chain. Copy the result within the same statement, as add does, because the temporary
    // dies with it.
    bool big;
    Bytes bytes;
    // Stores the low two bytes and leaves the pad bytes behind them as they were. In big-endian
    // order 70000 turns the field into 11 70 C3 3C.
    Rewrites& Short(size_t field, uint32_t value) {
        bytes = WithValue(bytes, field, value, 2, big);
        return *this;
    }
    Rewrites& Long(size_t field, uint32_t value) {
        bytes = WithValue(bytes, field, value, 4, big);
        return *this;
    }
};

std::vector<PatchCase> AllPatchCases() {
    std::vector<PatchCase> cases;
    auto add = [&](std::string name, const Bytes& payload, bool result, const Bytes& expected) {
        cases.push_back({std::move(name), payload, result, expected});
    };
    // For payloads that must be refused as a whole: the result is false and the bytes are the same
    // afterwards.
    auto unchanged = [&](std::string name, const Bytes& payload) {
        cases.push_back({std::move(name), payload, false, payload});
    };

    for (const bool big : {true, false}) {
        const std::string order = big ? "BigEndian" : "LittleEndian";
        {
            const Bytes p = ExifBuilder(big, 300).Ifd(8, {kMake, kXShort, kYShort}).Build();
            add(order + "Short", p, true,
                Rewrites{big, p}
                    .Short(ValueField(8, 1), kWidth)
                    .Short(ValueField(8, 2), kHeight)
                    .bytes);
        }
        {
            // The orientation entry between the two dimensions must survive, so the rewrite has to
            // go by tag and not by position.
            const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXLong, kOrientation, kYLong}).Build();
            add(order + "Long", p, true,
                Rewrites{big, p}
                    .Long(ValueField(8, 0), kWidth)
                    .Long(ValueField(8, 2), kHeight)
                    .bytes);
        }
        {
            // IFD0 holds no dimension here, so both rewrites depend on following the Exif pointer.
            // Width is a SHORT and height a LONG, so the width of the store is chosen for each
            // entry.
            const Bytes p = ExifBuilder(big, 300)
                                .Ifd(8, {kMake, ExifPointer(100)})
                                .Ifd(100, {{0x9003, kAscii, 20, 260}, kXShort, kYLong})
                                .Build();
            add(order + "OnlyInExifIfd", p, true,
                Rewrites{big, p}
                    .Short(ValueField(100, 1), kWidth)
                    .Long(ValueField(100, 2), kHeight)
                    .bytes);
        }
    }

    const bool big = true;
    {
        // One dimension alone is enough for success; the missing width is not an error.
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kMake, kYShort}).Build();
        add("OnlyHeight", p, true, Rewrites{big, p}.Short(ValueField(8, 1), kHeight).bytes);
    }
    {
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXLong}).Build();
        add("OnlyWidth", p, true, Rewrites{big, p}.Long(ValueField(8, 0), kWidth).bytes);
    }
    {
        // The value field holds two SHORTs, 0x0FA0 (4000) and 0x0BB8 (3000). The width is refused
        // and the result is false, yet the height is still rewritten.
        const Bytes p =
            ExifBuilder(big, 300).Ifd(8, {{kWidthTag, kShort, 2, 0x0FA00BB8}, kYShort}).Build();
        add("WidthCountTwo", p, false, Rewrites{big, p}.Short(ValueField(8, 1), kHeight).bytes);
    }
    {
        const Bytes p =
            ExifBuilder(big, 300).Ifd(8, {{kWidthTag, kUndefined, 1, 4000}, kYLong}).Build();
        add("WidthUndefinedType", p, false, Rewrites{big, p}.Long(ValueField(8, 1), kHeight).bytes);
    }
    {
        const Bytes p =
            ExifBuilder(big, 300).Ifd(8, {kXShort, {kHeightTag, kLong, 0, 3000}}).Build();
        add("HeightCountZero", p, false, Rewrites{big, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    unchanged("NeitherRewritable",
              ExifBuilder(big, 300)
                  .Ifd(8, {{kWidthTag, kRational, 1, 200}, {kHeightTag, kShort, 3, 200}})
                  .Build());
    // The Exif IFD is reached and nothing in it is malformed, but finding no dimension tag also
    // gives false.
    unchanged("NoDimensionTags",
              ExifBuilder(big, 300).Ifd(8, {kMake, ExifPointer(100)}).Ifd(100, {kMake}).Build());
    // An IFD0 with a count of zero ends the walk. The directory at 200 that its next field names
    // holds both tags and must stay untouched.
    unchanged("Ifd0WithoutEntries",
              ExifBuilder(big, 300).Ifd(8, {}, 200).Ifd(200, {kXShort, kYShort}).Build());
    // The first offset with no byte behind it: valid TIFF offsets run from 0 to 299.
    unchanged("Ifd0OffsetEqualsSize", ExifBuilder(big, 300, 300).Build());
    // Only one byte of the two-byte entry count lies inside the block.
    unchanged("Ifd0OffsetCountFieldCut", ExifBuilder(big, 300, 299).Build());
    // Offsets this large wrap around when a field size is added in 32 bits: 0xFFFFFFFF + 2 becomes
    // 1, which would pass a plain end check. 0x80000000 is the value that turns negative as a
    // signed int.
    unchanged("Ifd0OffsetNearTop", ExifBuilder(big, 300, 0xFFFFFFF0).Build());
    unchanged("Ifd0OffsetTop", ExifBuilder(big, 300, 0xFFFFFFFF).Build());
    unchanged("Ifd0OffsetSignBit", ExifBuilder(big, 300, 0x80000000).Build());
    // The prefix is compared over all six bytes, including both zeros.
    unchanged("ExifZeroOne",
              ExifBuilder(big, 300).Ifd(8, {kXShort}).Raw(0, {'E', 'x', 'i', 'f', 0, 1}).Build());
    unchanged("ExifUpperCase",
              ExifBuilder(big, 300).Ifd(8, {kXShort}).Raw(0, {'E', 'X', 'I', 'F', 0, 0}).Build());
    {
        const std::string xmp = "http://ns.adobe.com/xap/1.0/ <x:xmpmeta/> padding padding";
        unchanged("XmpPacket", Bytes(xmp.begin(), xmp.end()));
    }
    {
        // An unknown order mark is not refused: the block is read as little-endian, so the fixture
        // is built that way. The next two cases show that the first letter alone decides.
        const Bytes p = ExifBuilder(false, 300).Ifd(8, {kXShort}).Raw(6, {'X', 'X'}).Build();
        add("OtherOrderMarkReadsLittleEndian", p, true,
            Rewrites{false, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        const Bytes p = ExifBuilder(true, 300).Ifd(8, {kXShort}).Raw(6, {'M', 'I'}).Build();
        add("OnlyFirstOrderLetterCounts", p, true,
            Rewrites{true, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        const Bytes p = ExifBuilder(false, 300).Ifd(8, {kXShort}).Raw(6, {'I', 'M'}).Build();
        add("SecondLetterMIgnored", p, true,
            Rewrites{false, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        // Only the Exif IFD pointer's four bytes count, whatever its type.
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {ExifPointer(100, kIfd)})
                            .Ifd(100, {kXShort, kYShort})
                            .Build();
        add("ExifPointerOfTypeIfd", p, true,
            Rewrites{big, p}
                .Short(ValueField(100, 0), kWidth)
                .Short(ValueField(100, 1), kHeight)
                .bytes);
    }
    {
        // The walk goes on after a hit, so each occurrence gets the new size in its own type.
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {kXShort, ExifPointer(100)})
                            .Ifd(100, {kXLong, kYShort})
                            .Build();
        add("InIfd0AndExifIfd", p, true,
            Rewrites{big, p}
                .Short(ValueField(8, 0), kWidth)
                .Long(ValueField(100, 0), kWidth)
                .Short(ValueField(100, 1), kHeight)
                .bytes);
    }
    {
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {kXShort, kYShort}, 200)
                            .Ifd(200, {kXLong, kYLong})
                            .Build();
        add("InIfd0AndIfd1", p, true,
            Rewrites{big, p}
                .Short(ValueField(8, 0), kWidth)
                .Short(ValueField(8, 1), kHeight)
                .Long(ValueField(200, 0), kWidth)
                .Long(ValueField(200, 1), kHeight)
                .bytes);
    }
    {
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXShort, kMake, kXLong}).Build();
        add("TwiceInOneIfd", p, true,
            Rewrites{big, p}.Short(ValueField(8, 0), kWidth).Long(ValueField(8, 2), kWidth).bytes);
    }
    {
        // One occurrence that cannot be rewritten makes the result false; the
        // others are rewritten all the same.
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {ExifPointer(100)}, 200)
                            .Ifd(100, {kXShort, kYShort})
                            .Ifd(200, {{kWidthTag, kShort, 2, 0}})
                            .Build();
        add("OneOccurrenceUnrewritable", p, false,
            Rewrites{big, p}
                .Short(ValueField(100, 0), kWidth)
                .Short(ValueField(100, 1), kHeight)
                .bytes);
    }
    {
        // This case can finish only if the walk notices that it has come back to a directory it
        // has seen.
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {kXShort}, 200)
                            .Ifd(200, {kYShort}, 8)  // back to IFD0
                            .Build();
        add("ChainLoopsBack", p, true,
            Rewrites{big, p}
                .Short(ValueField(8, 0), kWidth)
                .Short(ValueField(200, 0), kHeight)
                .bytes);
    }
    {
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXShort}, 8).Build();
        add("ChainPointsAtItself", p, true, Rewrites{big, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        // The loop runs between 100 and 200 and never returns to IFD0, so comparing each offset
        // with the first directory alone would not end it.
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {kXShort}, 100)
                            .Ifd(100, {kYShort}, 200)
                            .Ifd(200, {kMake}, 100)
                            .Build();
        add("ChainLoopsInsideItself", p, true,
            Rewrites{big, p}
                .Short(ValueField(8, 0), kWidth)
                .Short(ValueField(100, 0), kHeight)
                .bytes);
    }
    {
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXShort, ExifPointer(8)}).Build();
        add("ExifPointerAtIfd0", p, true, Rewrites{big, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        // Both links of the Exif IFD lead back to itself, its own pointer entry and its next
        // field.
        const Bytes p = ExifBuilder(big, 300)
                            .Ifd(8, {ExifPointer(100)})
                            .Ifd(100, {ExifPointer(100), kYShort}, 100)
                            .Build();
        add("ExifIfdPointsAtItself", p, true,
            Rewrites{big, p}.Short(ValueField(100, 1), kHeight).bytes);
    }
    {
        // The directory at 200 is reached by two routes. Writing the same value twice leaves the
        // same bytes, so the expected block does not depend on how often it is visited.
        const Bytes p =
            ExifBuilder(big, 300).Ifd(8, {ExifPointer(200)}, 200).Ifd(200, {kYLong}).Build();
        add("ExifPointerAtIfd1", p, true, Rewrites{big, p}.Long(ValueField(200, 0), kHeight).bytes);
    }
    // The same bad offset serves as Exif pointer and as next link; both are ignored and the result
    // stays true. 300 is just past the end, while 0xFFFFFFFE + 2 and 0xFFFFFFF4 + 12 both wrap to
    // 0 in 32 bits.
    for (const uint32_t far :
         {300u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFF4u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXShort, ExifPointer(far)}, far).Build();
        add("FarOffsets" + std::to_string(far), p, true,
            Rewrites{big, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        // Two entries fit, the third that the count promises does not.
        const Bytes p = ExifBuilder(big, 8 + 2 + 24 + 6).Ifd(8, {kXShort, kYShort}, 0, 3).Build();
        add("EntriesPastEnd", p, true,
            Rewrites{big, p}
                .Short(ValueField(8, 0), kWidth)
                .Short(ValueField(8, 1), kHeight)
                .bytes);
    }
    {
        // After the two real entries the walk meets a zero next field and filler, none of which
        // reads as a dimension tag, until the block ends.
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXShort, kYLong}, 0, 0xFFFF).Build();
        add("CountFarPastEnd", p, true,
            Rewrites{big, p}.Short(ValueField(8, 0), kWidth).Long(ValueField(8, 1), kHeight).bytes);
    }
    {
        // The entries end where the block ends: no room for the next-IFD field.
        const Bytes p = ExifBuilder(big, 8 + 2 + 24).Ifd(8, {kXShort, kYLong}).Build();
        add("NextFieldPastEnd", p, true,
            Rewrites{big, p}.Short(ValueField(8, 0), kWidth).Long(ValueField(8, 1), kHeight).bytes);
    }
    {
        const Bytes p = ExifBuilder(big, 300).Ifd(8, {kXShort}, 299).Build();
        add("NextIfdCountFieldCut", p, true,
            Rewrites{big, p}.Short(ValueField(8, 0), kWidth).bytes);
    }
    {
        // A chained IFD that claims more entries than fit: the ones that fit count.
        const Bytes p =
            ExifBuilder(big, 300).Ifd(8, {kXShort}, 270).Ifd(270, {kYShort, kMake}, 0, 9).Build();
        add("ChainedIfdPastEnd", p, true,
            Rewrites{big, p}
                .Short(ValueField(8, 0), kWidth)
                .Short(ValueField(270, 0), kHeight)
                .bytes);
    }
    {
        // The smallest payloads: 14 bytes, IFD0 offset equal to the TIFF size 8.
        unchanged("FourteenBytes", ExifBuilder(big, 8, 8).Build());
        // The 22-byte TIFF block ends with the last byte of the value field, so a LONG store must
        // reach the end exactly.
        const Bytes p = ExifBuilder(big, 8 + 2 + 12).Ifd(8, {kXLong}).Build();
        add("SmallestWithEntry", p, true, Rewrites{big, p}.Long(ValueField(8, 0), kWidth).bytes);
    }
    {
        // Values are stored as given, low bytes only for a SHORT.
        const Bytes p = ExifBuilder(false, 300).Ifd(8, {kXShort, kYLong}).Build();
        // Gives its own width and height in place of the defaults, so add cannot be used. A
        // two-byte 1 becomes 01 00 in little-endian order.
        PatchCase c{"SmallValues",
                    p,
                    true,
                    Rewrites{false, p}.Short(ValueField(8, 0), 1).Long(ValueField(8, 1), 2).bytes,
                    1,
                    2};
        cases.push_back(c);
    }
    return cases;
}

// The block as the pipeline holds it: exactly `length` bytes on the heap, so
// that the address sanitizer sees any read or write past its end.
struct HeapBlock {
    // An empty payload still gives a non-null pointer, since new[] of size zero returns one. The
    // cut of length 0 below therefore tests a zero length, not a null pointer.
    explicit HeapBlock(const Bytes& bytes)
        : data(new unsigned char[bytes.size()]), size(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    Bytes bytes() const { return Bytes(data.get(), data.get() + size); }
    std::unique_ptr<unsigned char[]> data;
    size_t size;
};

class PatchCases : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchCases, RewritesExactlyTheDimensionValues) {
    const PatchCase& c = GetParam();
    HeapBlock block(c.payload);
    const CJpegFileUtil util;
    EXPECT_EQ(
        util.PatchExifDimensions(block.data.get(), static_cast<int>(block.size), c.width, c.height),
        c.result);
    // Compares the payload from its first byte to its last, so prefix, pad bytes and filler are
    // covered too.
    EXPECT_EQ(block.bytes(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Payloads, PatchCases, ::testing::ValuesIn(AllPatchCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// A camera-like block: IFD0 with the usual tags, the Exif IFD with the two
// dimension tags, IFD1 pointing at a thumbnail.
Bytes CameraBlock(bool big) {
    // The directories end at 74, 186 and 342, so they do not overlap. The tests below rely on this
    // order of entries: the Exif pointer is entry 4 of IFD0, and the dimensions are entries 2 and
    // 3 of the Exif IFD.
    return ExifBuilder(big, 400)
        .Ifd(8,
             {kMake,
              {0x0110, kAscii, 10, 260},
              kOrientation,
              {0x011A, kRational, 1, 280},
              ExifPointer(120)},
             300)
        .Ifd(120, {{0x9003, kAscii, 20, 360},
                   {0x829A, kRational, 1, 288},
                   kXShort,
                   kYShort,
                   {0xA005, kLong, 1, 0}})
        .Ifd(300, {{0x0201, kLong, 1, 400}, {0x0202, kLong, 1, 0}, kOrientation})
        .Build();
}

TEST(PatchExifDimensions, CameraBlockGetsNewSize) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big);
        const Bytes original = CameraBlock(big);
        HeapBlock block(original);
        const CJpegFileUtil util;
        EXPECT_TRUE(
            util.PatchExifDimensions(block.data.get(), static_cast<int>(block.size), 1024, 768));
        const Bytes after = block.bytes();
        // Reads the two values by position first, which gives a clearer message than a difference
        // between whole blocks.
        EXPECT_EQ(util.ReadInteger(after.data() + ValueField(120, 2), big, 2), 1024u);
        EXPECT_EQ(util.ReadInteger(after.data() + ValueField(120, 3), big, 2), 768u);
        const Bytes expected = Rewrites{big, original}
                                   .Short(ValueField(120, 2), 1024)
                                   .Short(ValueField(120, 3), 768)
                                   .bytes;
        EXPECT_EQ(after, expected);
    }
}

// A payload cut anywhere (as a truncated APP1 segment would be): every byte
// afterwards is either the original or the fully patched value, and nothing
// outside the cut block is touched.
TEST(PatchExifDimensions, EveryCutOfACameraBlockStaysInside) {
    const CJpegFileUtil util;
    for (const bool big : {true, false}) {
        const Bytes original = CameraBlock(big);
        HeapBlock full(original);
        // The fully patched block is the reference for each cut, so going on without it would be
        // pointless.
        ASSERT_TRUE(
            util.PatchExifDimensions(full.data.get(), static_cast<int>(full.size), 1024, 768));
        const Bytes patched = full.bytes();
        // Runs from an empty payload to the complete one, both included. The result is ignored,
        // because it depends on whether a dimension entry still fits.
        for (size_t cut = 0; cut <= original.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "big=" << big << " cut=" << cut);
            HeapBlock block(Bytes(original.begin(), original.begin() + cut));
            util.PatchExifDimensions(block.data.get(), static_cast<int>(cut), 1024, 768);
            const Bytes after = block.bytes();
            for (size_t i = 0; i < cut; ++i)
                if (after[i] != original[i]) {
                    // A cut may leave a dimension unpatched, but it must not produce a third
                    // value, such as one written in the wrong width or byte order.
                    ASSERT_EQ(after[i], patched[i]) << "byte " << i;
                }
        }
    }
}

// Random damage to a camera block: whatever the directories say, a byte may
// change only inside the value field of an entry whose tag is a dimension tag
// in the damaged block, and the block keeps its length.
TEST(PatchExifDimensions, DamagedBlocksChangeOnlyDimensionValueFields) {
    const CJpegFileUtil util;
    // The fixed seed gives the same sequence on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 random(20261222);
    for (int round = 0; round < 4000; ++round) {
        const bool big = round % 2 == 0;
        Bytes damaged = CameraBlock(big);
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int f = 0; f < flips; ++f) {
            // Damage starts behind the six-byte prefix. Breaking the prefix would have the payload
            // refused before any directory is read.
            const size_t at = kTiff + random() % (damaged.size() - kTiff);
            damaged[at] = static_cast<unsigned char>(random());
        }
        // Now and then a huge or looping offset in place of a real one.
        if (round % 5 == 0) {
            const uint32_t offsets[] = {0xFFFFFFF0u, 0xFFFFFFFFu, 8u, 120u, 300u, 0u};
            // In order: the IFD0 offset in the header, the Exif pointer's value, the next link of
            // IFD0 and the next link of the Exif IFD. Offsets 8, 120 and 300 lead to real
            // directories and so can form loops.
            const size_t fields[] = {kTiff + 4, ValueField(8, 4), kTiff + 8 + 2 + 12 * 5,
                                     kTiff + 120 + 2 + 12 * 5};
            damaged = WithValue(damaged, fields[random() % 4], offsets[random() % 6], 4, big);
        }
        // The damage may have hit the order mark, so the order is taken from the block again. As
        // in the cases above, a first letter other than M means little-endian.
        const bool damagedBig = damaged[kTiff] == 'M';

        HeapBlock block(damaged);
        util.PatchExifDimensions(block.data.get(), static_cast<int>(block.size), 1024, 768);
        const Bytes after = block.bytes();
        ASSERT_EQ(after.size(), damaged.size());
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i] == damaged[i]) continue;
            bool insideDimensionValue = false;
            // A changed byte can be any of the four bytes of a value field, so each possible entry
            // start is tried. Byte 161 with back = 1 gives entry 152, which is the width entry of
            // the undamaged Exif IFD.
            for (size_t back = 0; back < 4 && !insideDimensionValue; ++back) {
                // Stops before the entry would start ahead of the TIFF block; for a small i the
                // unsigned subtraction below would also wrap.
                if (i < kTiff + 8 + back) break;
                const size_t entry = i - back - 8;
                // Reads the tag from the block as it was before patching, since that is what the
                // patcher had to go by.
                const uint32_t tag = util.ReadInteger(damaged.data() + entry, damagedBig, 2);
                insideDimensionValue = tag == kWidthTag || tag == kHeightTag;
            }
            ASSERT_TRUE(insideDimensionValue) << "round " << round << " byte " << i;
        }
    }
}

TEST(PatchExifDimensions, NullOrNegativeLengthIsRefused) {
    const CJpegFileUtil util;
    EXPECT_FALSE(util.PatchExifDimensions(nullptr, 0, 1, 1));
    Bytes payload = CameraBlock(true);
    const Bytes original = payload;
    // The buffer is valid and only the length is wrong, so the refusal must come from the length.
    // The comparison below shows that nothing was written first.
    EXPECT_FALSE(util.PatchExifDimensions(payload.data(), -1, 1, 1));
    EXPECT_EQ(payload, original);
}

}  // namespace
