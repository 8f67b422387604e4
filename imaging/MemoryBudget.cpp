/*
 * Works out how much memory the process may plan for and how much a JPEG job needs at its peak.
 * The budget is a share of the tightest limit among physical memory, address space and cgroup,
 * where kNoMemoryLimit stands for a source that is absent or unreadable. The job estimates need
 * only a filled JpegHeader and byte counts, so they can be made between the decoder's Open and
 * Decode. Their products and sums saturate, so that a huge picture gives a huge estimate and does
 * not wrap round to a small one.
 */
#include "imaging/MemoryBudget.h"

#include "i18n/Messages.h"

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <fstream>

namespace korvane {

namespace {

// The part of the smallest limit that becomes the budget, not the part left free.
constexpr uint64_t kMarginPercent = 60;

uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kNoMemoryLimit;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t AddressSpaceLimit() {
    rlimit limit{};
    // rlim_cur is the soft limit, the one the kernel enforces.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
    return static_cast<uint64_t>(limit.rlim_cur);
}

// A limit file holds a number or "max"; v1 writes a huge number for none.
uint64_t ReadLimitFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    // A missing or empty file fails the extraction and so counts as no limit.
    if (!(in >> text) || text == "max") return kNoMemoryLimit;
    uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return kNoMemoryLimit;
        // Leaves room for any next digit, so the step below cannot wrap; a number too long for 64
        // bits counts as no limit.
        if (value > (UINT64_MAX - 9) / 10) return kNoMemoryLimit;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value == 0 ? kNoMemoryLimit : value;
}

uint64_t Multiplier(char unit) {
    switch (std::toupper(static_cast<unsigned char>(unit))) {
        case 'K':
            return 1ull << 10;
        case 'M':
            return 1ull << 20;
        case 'G':
            return 1ull << 30;
        case 'T':
            return 1ull << 40;
        default:
            // Zero means "not a unit", which ParseMemorySize tests for.
            return 0;
    }
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

bool HasController(const std::string& list, const std::string& name) {
    // The added commas make whole names match, also at either end of the list: "cpu,memory"
    // contains "memory", while "memory2" does not.
    std::string padded = "," + list + ",";
    return padded.find("," + name + ",") != std::string::npos;
}

}  // namespace

uint64_t BudgetFromLimits(uint64_t physical, uint64_t addressSpace, uint64_t cgroup) {
    // Relies on kNoMemoryLimit comparing above any real limit: it is the minimum only when all
    // three are unlimited.
    const uint64_t smallest = std::min({physical, addressSpace, cgroup});
    if (smallest == kNoMemoryLimit) return kNoMemoryLimit;
    // Dividing first keeps the product from overflowing and drops the remainder: 1000050 gives
    // 10000 * 60 = 600000.
    return smallest / 100 * kMarginPercent;
}

uint64_t CgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot) {
    std::ifstream in(procSelfCgroup);
    std::string line;
    uint64_t tightest = kNoMemoryLimit;
    // Lines are "id:controllers:path"; v2 has "0::path", v1 a "memory" entry.
    while (std::getline(in, line)) {
        // Only the first two colons split the line, so the path may contain more:
        // "4:cpu,memory:/jobs" gives "cpu,memory" and "/jobs". Lines with fewer are skipped.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // A system may list both kinds of entry, so the loop reads every line and keeps the
        // smallest value. "0::/app" leads to memory.max and memory.high in the folder /app under
        // cgroupRoot.
        if (controllers.empty() && line.compare(0, first, "0") == 0) {
            const std::string folder = cgroupRoot + path;
            tightest = std::min({tightest, ReadLimitFile(folder + "/memory.max"),
                                 ReadLimitFile(folder + "/memory.high")});
        } else if (HasController(controllers, "memory")) {
            tightest = std::min(
                tightest, ReadLimitFile(cgroupRoot + "/memory" + path + "/memory.limit_in_bytes"));
        }
    }
    return tightest;
}

uint64_t DefaultMemoryBudget() {
    // Computed on the first call, thread-safely, and kept: limits changed later are not seen.
    static const uint64_t budget =
        BudgetFromLimits(PhysicalMemory(), AddressSpaceLimit(), CgroupMemoryLimit());
    return budget;
}

// Takes digits, then optionally K, M, G or T (powers of 1024) with or without "B" or "iB", or a
// lone "B", in either case. "512m", "2GiB" and "100B" pass; "1.5G" and "2 G" do not. bytes is
// written only on success, error only on failure.
bool ParseMemorySize(const std::string& text, uint64_t& bytes, std::string& error) {
    size_t pos = 0;
    uint64_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tested with the actual digit, so UINT64_MAX itself still parses.
        if (value > (UINT64_MAX - digit) / 10) {
            error = std::string(Tr("메모리 크기가 너무 큼: ")) + text;
            return false;
        }
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == 0) {
        error = std::string(Tr("메모리 크기가 아님: ")) + text;
        return false;
    }
    uint64_t multiplier = 1;
    if (pos < text.size() && Multiplier(text[pos]) != 0) {
        multiplier = Multiplier(text[pos]);
        ++pos;
        std::string rest = text.substr(pos);
        for (char& c : rest)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Any other ending leaves pos short of the end, and the check below rejects it.
        if (rest == "B" || rest == "IB") pos = text.size();
    } else if (pos + 1 == text.size() && (text[pos] == 'B' || text[pos] == 'b')) {
        ++pos;
    }
    if (pos != text.size()) {
        error = std::string(Tr("메모리 크기가 아님: ")) + text;
        return false;
    }
    if (value == 0) {
        error = Tr("메모리 크기는 0보다 커야 합니다");
        return false;
    }
    // Division avoids the overflow it tests for: 16777216T would be exactly 2^64 and is refused.
    if (value > UINT64_MAX / multiplier) {
        error = std::string(Tr("메모리 크기가 너무 큼: ")) + text;
        return false;
    }
    bytes = value * multiplier;
    return true;
}

const char* TooLargeReason() {
    return Tr("메모리 예산에 비해 너무 큼");
}

// Takes the largest stage, not their sum, and adds the source twice. From 4000x3000 to 2000x1500
// with 3 components and no coefficient arrays, raster is 36 million bytes and out 9 million:
// decode 36, resize 45, turn 18, encode 36, so the peak is 45 million.
uint64_t EstimateJobBytes(const JpegHeader& header, uint64_t outWidth, uint64_t outHeight,
                          uint64_t sourceBytes) {
    // An unset count is taken as 1, since 0 would wipe out the products below.
    const uint64_t channels = header.components > 0 ? static_cast<uint64_t>(header.components) : 1;
    const uint64_t width = header.width > 0 ? static_cast<uint64_t>(header.width) : 0;
    const uint64_t height = header.height > 0 ? static_cast<uint64_t>(header.height) : 0;
    const uint64_t raster = SaturatingMul(SaturatingMul(width, height), channels);
    const uint64_t out = SaturatingMul(SaturatingMul(outWidth, outHeight), channels);
    const uint64_t decode = SaturatingAdd(raster, header.coefficientBytes);
    const uint64_t resize = SaturatingAdd(raster, out);
    const uint64_t turn = SaturatingMul(out, 2);
    // The encoder's coefficients (2 bytes a sample) beside the raster, and
    // the encoded bytes twice (the encoding and the file built from it).
    const uint64_t encode = SaturatingMul(out, 4);
    const uint64_t peak = std::max({decode, resize, turn, encode});
    return SaturatingAdd(peak, SaturatingMul(sourceBytes, 2));
}

uint64_t EstimateLosslessJobBytes(const JpegHeader& header, uint64_t sourceBytes) {
    const uint64_t channels = header.components > 0 ? static_cast<uint64_t>(header.components) : 1;
    const uint64_t width = header.width > 0 ? static_cast<uint64_t>(header.width) : 0;
    const uint64_t height = header.height > 0 ? static_cast<uint64_t>(header.height) : 0;
    // Two bytes for each sample, with every component at full size, so subsampled chroma is
    // counted high. 1000x800 with 3 components gives 4800000, and masks 300000.
    const uint64_t planes = SaturatingMul(SaturatingMul(SaturatingMul(width, height), channels), 2);
    const uint64_t masks = planes / 16;  // 8 bytes a block of 128
    // The planes count twice, so that example comes to 9900000 bytes plus three times the source.
    return SaturatingAdd(SaturatingAdd(SaturatingMul(planes, 2), masks),
                         SaturatingMul(sourceBytes, 3));
}

}  // namespace korvane
