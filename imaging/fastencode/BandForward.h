#pragma once

#include "imaging/Raster.h"
#include "imaging/fastencode/BandBlocks.h"
#include "imaging/fastencode/HuffmanCoding.h"

namespace korvane::fastencode {

// The quantised blocks of raster rows [firstRow, firstRow + rowCount), made
// by libjpeg's own compressor (colour conversion, downsampling, edge
// expansion, forward DCT, quantisation) on that band as a picture of its
// own, and caught where its entropy encoder would take them. A band that
// starts on an MCU row of the whole picture and ends on one (or at the
// picture's end) has exactly the blocks of that part of the whole picture.
// Each block's symbols are counted as it comes (as CountBand counts them).
// False when the library fails (out of memory) or a coefficient is beyond
// what baseline Huffman coding can hold.
bool ForwardBand(const Raster& raster, int quality, int firstRow, int rowCount, BandBlocks& blocks,
                 McuPattern& pattern, SymbolCounts& counts, BandEnds& ends);

}  // namespace korvane::fastencode
