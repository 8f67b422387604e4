#pragma once

#include "imaging/fastencode/HuffmanCoding.h"
#include "imaging/lossless/CoefficientPicture.h"
#include "imaging/progressive/CoefficientMasks.h"
#include "imaging/progressive/ScanScript.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::progressive {

inline constexpr int kHuffmanTables = 4;

// The symbols a stretch of a scan codes, by Huffman table number (DC tables
// for a DC scan, AC tables otherwise; 257 entries a table, libjpeg's
// layout), and the bits that follow the codes.
struct Tally {
    std::array<std::array<long, 257>, kHuffmanTables> symbols{};
    uint64_t extraBits = 0;

    void Add(const Tally& other);
};

// The end-of-block run an AC scan carries from block to block, with the
// correction bits of a refinement scan that wait for the run to be coded.
struct EobState {
    uint32_t run = 0;
    std::vector<uint8_t> corrections;  // one bit a byte
};

// What counting one band of a scan's rows found. A band that does not
// start the scan does not know the run it inherits: its blocks before the
// first one that codes a symbol only lengthen that run, so they are kept
// aside (with their correction bits) for JoinBand, and the rest is counted
// from an empty run.
struct BandCount {
    Tally tally;
    bool codesSymbol = false;                       // a block of the band codes a symbol
    uint32_t leadingBlocks = 0;                     // the blocks before the first that does
    std::vector<uint16_t> leadingCorrectionCounts;  // refinement: bits of each
    std::vector<uint8_t> leadingCorrections;
    EobState end;  // the run after the band, when codesSymbol
};

using ScanCodes = std::array<fastencode::HuffmanCode, kHuffmanTables>;

// One scan's coding of the picture's coefficients, as libjpeg's
// progressive Huffman encoder codes it (jpeg_write_coefficients' block
// order, dummy blocks at the right and bottom edges of an interleaved
// scan): counted band by band and written band by band, each band of rows
// on its own, the runs joined across band edges in between.
class ScanCoder {
public:
    ScanCoder(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
              const ScanInfo& scanInfo,
              const std::array<int, fastdecode::kMaxComponents>& tableOfComponent);

    // The rows of the scan: MCU rows of an interleaved scan, else block rows.
    int Rows() const { return m_rows; }
    const ScanInfo& Info() const { return m_scanInfo; }

    // Counts rows first..first+count-1; startsScan: the band is the first.
    // False when a coefficient is beyond what the coding can hold.
    bool CountBand(int first, int count, bool startsScan, BandCount& band) const;
    // Carries the run state across the band (state: before it, then after
    // it) and adds the run codes this completes to the band's tally.
    void JoinBand(BandCount& band, EobState& state) const;
    // The code of the run left at the end of the scan.
    void CountEnd(const EobState& state, Tally& tally) const;

    // What CountBand finds of the runs (the leading blocks and their
    // correction bits, whether a block codes a symbol, the run after the
    // band), without the tally: from the masks, reading coefficients only for
    // the correction bits before the band's first block that codes a symbol
    // and after its last.
    bool SummarizeBand(int first, int count, bool startsScan, BandCount& band) const;

    // The band's bits from the run state before it, from the first bit of
    // out (room: the bytes expected, more made when needed); bits gets their
    // number. False when a symbol has no code or a coefficient is beyond
    // what the coding can hold.
    bool EmitBand(int first, int count, const EobState& before, const ScanCodes& codes, size_t room,
                  std::vector<uint8_t>& out, uint64_t& bits) const;
    // The code of the run left at the end of the scan, likewise.
    bool EmitEnd(const EobState& state, const ScanCodes& codes, std::vector<uint8_t>& out,
                 uint64_t& bits) const;

private:
    template <typename Sink>
    bool CodeDcRows(int first, int count, Sink& sink) const;
    template <typename Sink>
    bool CodeAcRows(int first, int count, bool knownStart, BandCount* result,
                    struct RunState& state, Sink& sink) const;
    template <typename Visit>
    void ForEachDcBlock(int first, int count, Visit&& visit) const;
    std::array<int, kMaxScanComponents> PredictionsBefore(int row) const;

    const lossless::CoefficientPicture& m_picture;
    const CoefficientMasks& m_masks;
    ScanInfo m_scanInfo;
    std::array<int, kMaxScanComponents> m_table{};  // by scan component
    int m_rows = 0;
};

// The point transforms a DC scan may start with (al 0 and 1).
inline constexpr size_t kDcLevels = 2;

// One component's DC differences over the whole picture at each point
// transform, in the order of a scan of it alone or of an interleaved scan.
// Each component predicts from its own blocks, so a first DC scan's tally
// is the sum of its components' (each under its own table); codable[al]
// false where a difference is beyond the coding's reach.
struct ComponentDcCounts {
    std::array<Tally, kDcLevels> tallies{};
    std::array<bool, kDcLevels> codable{true, true};
};
// False when some level is not codable.
bool CountComponentDc(const lossless::CoefficientPicture& picture, int component, bool interleaved,
                      int table, ComponentDcCounts& counts);

// Whether an interleaved scan codes component c's blocks as a scan of it
// alone does: with 1x1 sampling, one real block an MCU, so the same blocks
// in the same order.
bool InterleavedAsAlone(const fastdecode::Frame& frame, int c);

// The blocks a DC scan codes: a DC refinement's bits, one a block.
uint64_t DcScanBlocks(const fastdecode::Frame& frame, const ScanInfo& scanInfo);

// The number of blocks in one MCU of an interleaved scan of these
// components (libjpeg takes at most 10).
int BlocksInMcu(const fastdecode::Frame& frame, const ScanInfo& scanInfo);

}  // namespace korvane::progressive
