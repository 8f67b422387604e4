#include "cluster/ShardHash.h"

#include "i18n/Messages.h"

#include <xxhash.h>

namespace korvane {

// XXH64 with seed 0: its output is fixed by the published xxHash format
// (frozen since 0.6, reads its input as little-endian on every platform), so
// the shard of a file is the same on every machine and every library
// version; and unlike FNV-1a its low bits are well mixed even for names that
// differ in one digit (IMG_0001.JPG, IMG_0002.JPG), which a modulo needs.
uint64_t ShardHashOf(std::string_view relativePath) {
    return XXH64(relativePath.data(), relativePath.size(), 0);
}

int ShardOf(std::string_view relativePath, int shardCount) {
    if (shardCount <= 1) return 0;
    return static_cast<int>(ShardHashOf(relativePath) % static_cast<uint64_t>(shardCount));
}

bool Owns(const Shard& shard, std::string_view relativePath) {
    return ShardOf(relativePath, shard.count) == shard.index;
}

namespace {

// A whole number of at most seven digits (enough for kMaxShardCount), no
// sign, no blanks.
bool ParseCount(std::string_view digits, int& value) {
    if (digits.empty() || digits.size() > 7) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool ParseShardOption(std::string_view text, Shard& shard, std::string& error) {
    std::string quoted = "'";
    quoted.append(text).append("'");
    const size_t slash = text.find('/');
    int index = 0;
    int count = 0;
    if (slash == std::string_view::npos || !ParseCount(text.substr(0, slash), index) ||
        !ParseCount(text.substr(slash + 1), count)) {
        error =
            FormatText(Tr("몫은 정수 K와 N으로 된 K/N 꼴이라야 합니다. %s은(는) 쓸 수 없습니다"),
                       quoted.c_str());
        return false;
    }
    if (count < 1 || count > kMaxShardCount) {
        error = FormatText(Tr("몫의 수 N은 1부터 %d까지라야 합니다. %s은(는) 쓸 수 없습니다"),
                           kMaxShardCount, quoted.c_str());
        return false;
    }
    if (index >= count) {
        error = FormatText(
            Tr("몫 번호 K는 N보다 작아야 합니다 (0부터 %d까지). %s은(는) 쓸 수 없습니다"),
            count - 1, quoted.c_str());
        return false;
    }
    shard = Shard{index, count};
    return true;
}

}  // namespace korvane
