#pragma once

#include "imaging/progressive/ScanCoder.h"

#include <array>
#include <cstdint>

namespace korvane::progressive {

// The Huffman tables libjpeg's optimising encoder makes for a scan's
// counted symbols (its own jpeg_gen_optimal_table), for the tables the scan
// uses; false when the library fails.
struct ScanTables {
    std::array<bool, kHuffmanTables> used{};
    std::array<fastencode::HuffmanDefinition, kHuffmanTables> definitions{};
    ScanCodes codes{};
};
bool MakeOptimalTables(const Tally& tally, const std::array<bool, kHuffmanTables>& used,
                       ScanTables& tables);

// The bits the tally takes under the codes.
uint64_t CodedBits(const Tally& tally, const ScanCodes& codes);

// The tables a scan's components use: the DC tables of a first DC scan, the
// AC table of an AC scan, none for a DC refinement.
std::array<bool, kHuffmanTables> TablesUsed(
    const ScanInfo& scanInfo, const std::array<int, fastdecode::kMaxComponents>& tableOfComponent);

// The bytes the scan takes in the file: its DHT segments, its SOS segment
// and its entropy-coded data before byte stuffing. False when the library
// fails to make the tables.
bool ScanBytes(const ScanInfo& scanInfo, const Tally& tally,
               const std::array<int, fastdecode::kMaxComponents>& tableOfComponent,
               uint64_t& bytes);

}  // namespace korvane::progressive
