#pragma once

// What the reference writer and the fast writer share: the check of a
// picture before either writes it, and libjpeg's compressor set up for it as
// jpeg_copy_critical_parameters sets it up from a source, so that both take
// the markers' fields and the Huffman table numbers from one place.

#include "imaging/LibJpegGlue.h"
#include "imaging/lossless/CoefficientPicture.h"

#include <array>
#include <string>

namespace korvane::progressive {

// False, with the reason, for a picture neither writer can write: a frame
// that does not match its planes, a colour space that does not match its
// component count, a quantisation table that is missing.
bool CheckPicture(const lossless::CoefficientPicture& picture, std::string& reason);

// The compressor's parameters for the picture (a checked one): size,
// colour space (JFIF or Adobe marker as libjpeg decides), components with
// their ids, sampling and quantisation tables, optimised Huffman coding.
// May leave through the error manager's jump.
void ConfigureCompressor(jpeg_compress_struct& cinfo, const lossless::CoefficientPicture& picture);

// The Huffman table number (DC and AC alike) the compressor gives each
// frame component.
std::array<int, fastdecode::kMaxComponents> HuffmanTableOfComponent(
    const jpeg_compress_struct& cinfo);

}  // namespace korvane::progressive
