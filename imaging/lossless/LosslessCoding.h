#pragma once

#include "imaging/lossless/CoefficientPicture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::lossless {

struct CodingOptions {
    // The fast paths where they take the picture (once the canary has
    // trusted them: FastPathsTrusted); false: libjpeg alone, the reference
    // the tests compare them with.
    bool fastPath = true;
    bool parallel = true;
};

// SOI to EOI: the picture's coefficients as one baseline scan (extended
// sequential for 16-bit quantisation tables) with optimised Huffman tables,
// byte for byte what jpeg_write_coefficients writes at the library's
// defaults for the picture's colour space.
bool WriteBaseline(const CoefficientPicture& picture, const CodingOptions& options,
                   std::vector<uint8_t>& out, std::string& reason);

// WriteBaseline's fast path alone: the blocks of bands of MCU rows counted
// and coded on the caller's oneTBB arena (the banded encoder's counting and
// hand-off), the same bytes; false (nothing decided) where it declines:
// RGB, CMYK and YCCK (the Adobe marker), 16-bit tables, a library failure.
bool WriteBaselineFast(const CoefficientPicture& picture, bool parallel, std::vector<uint8_t>& out);

// SOI to EOI: the picture's coefficients written progressive.
bool WriteProgressive(const CoefficientPicture& picture, const CodingOptions& options,
                      std::vector<uint8_t>& out, std::string& reason);

// A fresh baseline encoding of ours written again progressive, coefficient
// for coefficient: the lossy path's --progressive.
bool RecodeProgressive(const std::vector<uint8_t>& baseline, const CodingOptions& options,
                       std::vector<uint8_t>& out, std::string& reason);

}  // namespace korvane::lossless
