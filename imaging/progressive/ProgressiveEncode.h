#pragma once

#include "imaging/lossless/CoefficientPicture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::progressive {

struct ProgressiveOptions {
    bool parallel = true;  // the caller's oneTBB arena's threads, else the caller's alone
    bool fastPath = true;  // false: libjpeg writes the chosen script
};

// The picture's coefficients written as a progressive JPEG file, SOI to EOI:
// byte for byte what libjpeg's jpeg_write_coefficients writes with
// optimised Huffman tables and the scan script that ChooseScript finds the
// smallest. No APPn segment but the JFIF or Adobe marker libjpeg writes for
// the colour space (the caller splices the carried ones in). Written by the
// banded progressive encoder; anything it declines, libjpeg writes. False,
// with the reason, when neither can; out is only replaced on success.
bool EncodeProgressive(const lossless::CoefficientPicture& picture,
                       const ProgressiveOptions& options, std::vector<uint8_t>& out,
                       std::string& reason);

}  // namespace korvane::progressive
