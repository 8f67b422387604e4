#pragma once

#include "imaging/Raster.h"
#include "imaging/Subsampling.h"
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
bool ForwardBand(const Raster& raster, int quality, ChromaSubsampling subsampling, int firstRow,
                 int rowCount, BandBlocks& blocks, McuPattern& pattern, SymbolCounts& counts,
                 BandEnds& ends);

// The same blocks alone, for a caller that codes none of them: no masks
// (BandBlocks::Mask is left unset), no counts, no check of their range.
bool ForwardBlocks(const Raster& raster, int quality, ChromaSubsampling subsampling, int firstRow,
                   int rowCount, BandBlocks& blocks);

}  // namespace korvane::fastencode
