#pragma once

// libjpeg's side of the lossless re-coding: jpeg_read_coefficients and
// jpeg_write_coefficients, the reference the fast paths are tested against.
// Only imaging/ sees these, as it alone sees the library's header.

#include "imaging/DecodeGuard.h"
#include "imaging/LibJpegGlue.h"
#include "imaging/lossless/CoefficientPicture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::lossless {

// libjpeg's name for a coded colour space (JCS_UNKNOWN for none of them).
J_COLOR_SPACE LibraryColorSpace(CodedColorSpace space);

// The coded colour space libjpeg found in the header; false for one a
// writer cannot state again (JCS_UNKNOWN).
bool CodedColorSpaceOf(const jpeg_decompress_struct& cinfo, CodedColorSpace& space);

// Every coefficient of the source whose header cinfo has read, through
// jpeg_read_coefficients, into picture (zigzag order, planes of whole MCUs
// as the fast decoder lays them out). The guard's jump point is set here:
// false with the guard's reason and fault filled in.
bool ReadLibraryCoefficients(jpeg_decompress_struct& cinfo, DecodeGuard& guard,
                             CoefficientPicture& picture);

// How the library writes the coefficients again.
enum class LibraryScans {
    Baseline,           // one sequential scan, optimised Huffman tables
    SimpleProgression,  // jpeg_simple_progression's script, optimised tables
};

// The compressor's parameters for writing the picture's coefficients (after
// jpeg_create_compress): size, colour space, components, sampling,
// quantisation tables, optimised coding, the scans. May leave through the
// error manager's jump.
void SetCoefficientParameters(jpeg_compress_struct& cinfo, const CoefficientPicture& picture,
                              LibraryScans scans);

// SOI to EOI as jpeg_write_coefficients writes the picture at the library's
// defaults for its colour space (JFIF or Adobe marker, no restart markers),
// with the picture's components, sampling and quantisation tables. A table
// value above 255 makes the frame extended sequential, as the library does.
bool WriteLibraryCoefficients(const CoefficientPicture& picture, LibraryScans scans,
                              std::vector<uint8_t>& out, std::string& reason);

}  // namespace korvane::lossless
