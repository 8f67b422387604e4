#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace korvane::libjpeg {

// The only two places where our code reaches inside libjpeg: the fast
// decoder renders its own coefficients through libjpeg's IDCT, upsampling and
// colour conversion by standing in for the entropy decoder, and the banded
// encoder takes libjpeg's forward DCT and quantisation by standing in for the
// entropy encoder. Everything else goes through jpeglib.h alone.
using McuDecoder = boolean (*)(j_decompress_ptr cinfo, JBLOCKROW* blocks);
using McuEncoder = boolean (*)(j_compress_ptr cinfo, JBLOCKROW* blocks);

// After jpeg_start_decompress of a sequential single-scan header, the MCU
// decoder that jpeg_read_scanlines calls from then on. False (nothing
// replaced) when the object does not look as the tested versions leave it.
bool ReplaceMcuDecoder(jpeg_decompress_struct& cinfo, McuDecoder decoder);

// After jpeg_start_compress with optimize_coding, the MCU encoder of the
// statistics pass that jpeg_write_scanlines (or, with raw_data_in,
// jpeg_write_raw_data) calls from then on. False as above.
bool ReplaceMcuEncoder(jpeg_compress_struct& cinfo, McuEncoder encoder);

}  // namespace korvane::libjpeg
