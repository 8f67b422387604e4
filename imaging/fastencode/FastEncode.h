#pragma once

#include "imaging/Raster.h"
#include "imaging/Subsampling.h"

#include <cstdint>
#include <vector>

namespace korvane::fastencode {

enum class FastEncodeResult {
    Encoded,
    Declined,  // nothing decided: libjpeg encodes the raster instead
};

// Byte for byte what libjpeg's jpeg_write_scanlines writes for the raster at
// SetEncodingParameters' settings (baseline, optimised Huffman tables), made
// in horizontal bands on the caller's oneTBB arena when `parallel`: each
// band's blocks come from libjpeg's own compressor, their symbols are
// counted band by band and added up for the tables, and each band's bits
// are written where the bit lengths of the bands before it put them. RGB and
// greyscale rasters only; out is only replaced when Encoded.
FastEncodeResult EncodeFast(const Raster& raster, int quality, bool parallel,
                            std::vector<uint8_t>& out,
                            ChromaSubsampling subsampling = ChromaSubsampling::S420);

}  // namespace korvane::fastencode
