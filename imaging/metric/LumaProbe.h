#pragma once

#include "imaging/JpegCodec.h"
#include "imaging/Raster.h"
#include "imaging/metric/Ssim.h"

#include <string>

namespace korvane::metric {

// The luma that the encoding of a greyscale raster at `quality` decodes to:
// exactly DecodeLuma of CJpegCodec::EncodeToMemory's bytes, which is a
// function of the quantised blocks alone. So the blocks are not entropy
// coded and decoded again: libjpeg's compressor makes them band by band
// (fastencode::ForwardBlocks) and libjpeg's decompressor turns each band
// back into samples (fastdecode::RenderBands), on the caller's oneTBB
// arena. Where the fast paths are not trusted (or the library fails on a
// band) the raster is encoded and decoded instead. The samples go into
// out, whose storage is used again when it is large enough (a search's
// probes are all of one size). False with the reason on failure.
bool ProbeLuma(const Raster& grey, int quality, const EncodeOptions& options, LumaPlane& out,
               std::string& reason);

}  // namespace korvane::metric
