#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <cstddef>

namespace korvane::fastdecode {

// Decodes the entropy-coded data of one scan into the coefficient planes,
// giving the coefficients libjpeg's Huffman decoders give. The restart
// intervals of a scan are decoded on several threads (oneTBB, the current
// arena) when `parallel` is set. False, leaving the planes partly written,
// for anything libjpeg would warn about: a code no table holds, data that
// ends early or goes on past the scan, restart markers out of sequence,
// coefficients beyond the band or beyond 16 bits.
bool DecodeScan(const Frame& frame, const Scan& scan, const unsigned char* file,
                CoefficientImage& image, bool parallel);

}  // namespace korvane::fastdecode
