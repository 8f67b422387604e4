#pragma once

#include "imaging/LibJpegGlue.h"
#include "imaging/lossless/CoefficientPicture.h"
#include "imaging/progressive/CoefficientMasks.h"
#include "imaging/progressive/ScanScript.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::progressive {

// The banded progressive encoder: the markers jpeg_write_coefficients
// writes for the compressor's parameters (cinfo as ConfigureCompressor left
// it), then each scan of the script as libjpeg's optimising progressive
// Huffman encoder codes it. Each scan is cut into bands of rows whose
// symbols are counted at once (on the caller's oneTBB arena when parallel);
// the end-of-block runs are joined across the bands' edges, the tables made
// from the sums, and every band's bits written where the bands before it
// end. False when it declines (a coefficient out of range, a miscount).
bool WriteBanded(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                 const ScanScript& script, const jpeg_compress_struct& cinfo,
                 const std::array<int, fastdecode::kMaxComponents>& tableOfComponent, bool parallel,
                 std::vector<uint8_t>& out);

}  // namespace korvane::progressive
