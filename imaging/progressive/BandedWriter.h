#pragma once

#include "imaging/LibJpegGlue.h"
#include "imaging/lossless/CoefficientPicture.h"
#include "imaging/progressive/CoefficientMasks.h"
#include "imaging/progressive/ScanCoder.h"
#include "imaging/progressive/ScanScript.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::progressive {

// The banded progressive encoder: the markers jpeg_write_coefficients
// writes for the compressor's parameters (cinfo as ConfigureCompressor left
// it), then each scan of the script as libjpeg's optimising progressive
// Huffman encoder codes it, with the tables of its symbols as the search
// counted them (tallies: one a scan). Each scan is cut into bands of rows
// (on the caller's oneTBB arena when parallel): where their end-of-block
// runs start and end is found first, the runs are joined across the bands'
// edges, then every band's bits are written from its own first bit and
// joined behind the bands before it. False when it declines (a coefficient
// out of range, bits that are not the tally's).
bool WriteBanded(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                 const ScanScript& script, const std::vector<Tally>& tallies,
                 const jpeg_compress_struct& cinfo,
                 const std::array<int, fastdecode::kMaxComponents>& tableOfComponent, bool parallel,
                 std::vector<uint8_t>& out);

}  // namespace korvane::progressive
