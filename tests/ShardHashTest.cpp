#include "cluster/ShardHash.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// Fixed values: every machine of a run, and every later rerun, must put a
// file into the same shard, so a change of hash function or of how the path
// is fed to it has to fail here. (The empty input gives XXH64's published
// value; the others were computed with a separate implementation of the
// algorithm.)
TEST(ShardHashTest, KnownValues) {
    const struct {
        std::string path;
        uint64_t hash;
        int shardOf4;
        int shardOf7;
    } cases[] = {
        {"", 0xef46db3751d8e999u, 1, 6},
        {"IMG_0001.JPG", 0x2670ae5692193dbbu, 3, 1},
        {"2023/\xec\x97\xac\xeb\xa6\x84/photo 001.jpg", 0x5aa98afdc37fe9bcu, 0, 5},
        {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t.jpeg", 0x6998a3c3cde51989u, 1, 2},
        {"bad\xff\xfe.jpg", 0x967d6c4470291ff0u, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ShardHashOf(c.path), c.hash);
        EXPECT_EQ(ShardOf(c.path, 4), c.shardOf4);
        EXPECT_EQ(ShardOf(c.path, 7), c.shardOf7);
        EXPECT_EQ(ShardOf(c.path, 1), 0);
    }
}

TEST(ShardHashTest, EveryByteCounts) {
    // A leading "./" or a different separator is a different path: callers
    // must pass the one normal form.
    EXPECT_NE(ShardHashOf("a/b.jpg"), ShardHashOf("./a/b.jpg"));
    EXPECT_NE(ShardHashOf("a/b.jpg"), ShardHashOf("a\\b.jpg"));
    EXPECT_NE(ShardHashOf("a/b.jpg"), ShardHashOf("a/B.jpg"));
    const std::string withNul("a\0b.jpg", 7);
    EXPECT_NE(ShardHashOf(withNul), ShardHashOf("a"));
}

TEST(ShardHashTest, NumberedNamesSpreadEvenly) {
    constexpr int kShards = 7;
    constexpr int kNames = 10000;
    std::vector<int> counts(kShards);
    char name[64];
    for (int i = 0; i < kNames; ++i) {
        std::snprintf(name, sizeof name, "%04d/IMG_%05d.JPG", i / 500, i);
        ++counts[ShardOf(name, kShards)];
    }
    // 1428.6 expected per shard, standard deviation about 35.
    for (int shard = 0; shard < kShards; ++shard) {
        SCOPED_TRACE(shard);
        EXPECT_GT(counts[shard], 1300);
        EXPECT_LT(counts[shard], 1560);
    }
}

TEST(ShardHashTest, TheShardsOfACountPartitionTheFiles) {
    for (int count : {1, 2, 3, 8}) {
        SCOPED_TRACE(count);
        for (const char* path : {"x.jpg", "y/z.jpeg", "IMG_0002.JPG"}) {
            int owners = 0;
            for (int index = 0; index < count; ++index)
                owners += Owns({index, count}, path);
            EXPECT_EQ(owners, 1) << path;
        }
    }
    EXPECT_TRUE(Owns(Shard{}, "anything.jpg"));
}

struct OptionCase {
    const char* name;
    const char* text;
    bool valid;
    Shard shard;
    const char* errorPart;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class ShardOptionParseTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ShardOptionParseTest, Parses) {
    const OptionCase& c = GetParam();
    Shard shard{5, 9};  // untouched on failure
    std::string error;
    ASSERT_EQ(ParseShardOption(c.text, shard, error), c.valid) << error;
    if (c.valid) {
        EXPECT_EQ(shard, c.shard);
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(shard, (Shard{5, 9}));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShardOptionParseTest,
    testing::Values(OptionCase{"FirstOfOne", "0/1", true, {0, 1}, ""},
                    OptionCase{"LastOfFour", "3/4", true, {3, 4}, ""},
                    OptionCase{"LeadingZeros", "007/010", true, {7, 10}, ""},
                    OptionCase{"UpperBound", "999999/1000000", true, {999999, 1000000}, ""},
                    OptionCase{"IndexEqualsCount", "4/4", false, {}, "N보다 작아야"},
                    OptionCase{"IndexAboveCount", "5/4", false, {}, "N보다 작아야"},
                    OptionCase{"ZeroCount", "0/0", false, {}, "1부터"},
                    OptionCase{"CountAboveBound", "0/1000001", false, {}, "1부터"},
                    OptionCase{"HugeCount", "0/99999999999999999999", false, {}, "K/N"},
                    OptionCase{"NegativeIndex", "-1/4", false, {}, "K/N"},
                    OptionCase{"PlusSign", "+1/4", false, {}, "K/N"},
                    OptionCase{"Blank", "1 /4", false, {}, "K/N"},
                    OptionCase{"TrailingGarbage", "1/4x", false, {}, "K/N"},
                    OptionCase{"Hex", "0x1/4", false, {}, "K/N"},
                    OptionCase{"NoSlash", "14", false, {}, "K/N"},
                    OptionCase{"TwoSlashes", "1/4/8", false, {}, "K/N"},
                    OptionCase{"NoIndex", "/4", false, {}, "K/N"},
                    OptionCase{"NoCount", "1/", false, {}, "K/N"},
                    OptionCase{"Empty", "", false, {}, "K/N"}),
    [](const testing::TestParamInfo<OptionCase>& test) { return std::string(test.param.name); });

}  // namespace
