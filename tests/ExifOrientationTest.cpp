#include "jpegfile/ExifOrientation.h"
#include "tests/support/ByteBuilders.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace korvane;

namespace {

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

void Put(Bytes& out, uint32_t value, int n, bool big) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * (big ? n - 1 - i : i))));
}

// "Exif\0\0", a TIFF header, IFD0 at offset 8 and, when given, IFD1 behind it.
Bytes ExifPayload(bool big, const std::vector<Entry>& ifd0, const std::vector<Entry>& ifd1 = {}) {
    Bytes tiff = {static_cast<unsigned char>(big ? 'M' : 'I'),
                  static_cast<unsigned char>(big ? 'M' : 'I')};
    Put(tiff, 42, 2, big);
    Put(tiff, 8, 4, big);
    auto putIfd = [&](const std::vector<Entry>& entries, uint32_t next) {
        Put(tiff, static_cast<uint32_t>(entries.size()), 2, big);
        for (const Entry& e : entries) {
            Put(tiff, e.tag, 2, big);
            Put(tiff, e.type, 2, big);
            Put(tiff, e.count, 4, big);
            // A SHORT stands in the first two bytes of the value field.
            if (e.type == 3) {
                Put(tiff, e.value, 2, big);
                Put(tiff, 0xABCD, 2, big);
            } else {
                Put(tiff, e.value, 4, big);
            }
        }
        Put(tiff, next, 4, big);
    };
    const uint32_t ifd1Offset = static_cast<uint32_t>(8 + 2 + ifd0.size() * 12 + 4);
    putIfd(ifd0, ifd1.empty() ? 0 : ifd1Offset);
    if (!ifd1.empty()) putIfd(ifd1, 0);
    return Cat({{'E', 'x', 'i', 'f', 0, 0}, tiff});
}

constexpr uint16_t kOrientation = 0x0112;
const Entry kMake{0x010F, 2, 4, 0x41424300};

struct OrientationCase {
    std::string name;
    Bytes payload;
    int read;
    bool reset;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<OrientationCase> AllCases() {
    std::vector<OrientationCase> cases;
    for (const bool big : {true, false}) {
        const std::string order = big ? "BigEndian" : "LittleEndian";
        for (int value = 1; value <= 8; ++value)
            cases.push_back({order + "Value" + std::to_string(value),
                             ExifPayload(big, {kMake, {kOrientation, 3, 1, uint32_t(value)}}),
                             value, true});
        cases.push_back(
            {order + "ValueZero", ExifPayload(big, {{kOrientation, 3, 1, 0}}), 0, true});
        cases.push_back(
            {order + "ValueNine", ExifPayload(big, {{kOrientation, 3, 1, 9}}), 0, true});
    }
    const bool big = true;
    cases.insert(
        cases.end(),
        {
            {"Absent", ExifPayload(big, {kMake}), 0, false},
            {"Long", ExifPayload(big, {{kOrientation, 4, 1, 6}}), 0, false},
            {"CountTwo", ExifPayload(big, {{kOrientation, 3, 2, 6}}), 0, false},
            // The thumbnail's directory is not the picture's.
            {"OnlyInIfd1", ExifPayload(big, {kMake}, {{kOrientation, 3, 1, 6}}), 0, false},
            {"Ifd0AndIfd1", ExifPayload(big, {{kOrientation, 3, 1, 8}}, {{kOrientation, 3, 1, 6}}),
             8, true},
            // The first entry is the one read; every valid one is reset.
            {"Twice", ExifPayload(big, {{kOrientation, 3, 1, 6}, {kOrientation, 3, 1, 3}}), 6,
             true},
            {"Empty", {}, 0, false},
            {"HeaderOnly", Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8}, 0, false},
        });
    Bytes notExif = ExifPayload(big, {{kOrientation, 3, 1, 6}});
    notExif[5] = 1;  // "Exif", a zero byte and a non-zero one
    cases.push_back({"NotExif", notExif, 0, false});
    // Cut inside the entry: the entry lies partly outside the block.
    Bytes cut = ExifPayload(big, {{kOrientation, 3, 1, 6}});
    cut.resize(cut.size() - 8);
    cases.push_back({"CutInsideEntry", cut, 0, false});
    Bytes far = ExifPayload(big, {{kOrientation, 3, 1, 6}});
    far[10] = 0xFF;  // IFD0 offset far outside the block
    cases.push_back({"Ifd0OutsideTheBlock", far, 0, false});
    return cases;
}

class OrientationCases : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationCases, ReadAndResetInPlace) {
    const OrientationCase& c = GetParam();
    // Exact-size copies, so AddressSanitizer sees any access past the end.
    const Bytes before = c.payload;
    Bytes payload = c.payload;
    const int length = static_cast<int>(payload.size());
    EXPECT_EQ(ReadExifOrientation(payload.data(), length), c.read);
    EXPECT_EQ(ResetExifOrientation(payload.data(), length), c.reset);
    if (c.reset) {
        EXPECT_EQ(ReadExifOrientation(payload.data(), length), 1);
    }

    // Only the first two bytes of rewritten value fields may change, and they
    // now hold 1.
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (payload[i] == before[i]) continue;
        ++changed;
        EXPECT_TRUE(payload[i] == 1 || payload[i] == 0) << "byte " << i;
    }
    if (!c.reset) {
        EXPECT_EQ(changed, 0u);
    }
    EXPECT_LE(changed, 4u);
}

INSTANTIATE_TEST_SUITE_P(Payloads, OrientationCases, ::testing::ValuesIn(AllCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ExifOrientationTest, ResetLeavesTheThumbnailsTagAlone) {
    Bytes payload = ExifPayload(false, {{kOrientation, 3, 1, 8}}, {{kOrientation, 3, 1, 6}});
    ASSERT_TRUE(ResetExifOrientation(payload.data(), static_cast<int>(payload.size())));
    const Bytes expected = ExifPayload(false, {{kOrientation, 3, 1, 1}}, {{kOrientation, 3, 1, 6}});
    EXPECT_EQ(payload, expected);
}

}  // namespace
