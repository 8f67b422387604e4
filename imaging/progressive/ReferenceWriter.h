#pragma once

#include "imaging/lossless/CoefficientPicture.h"
#include "imaging/progressive/ScanScript.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::progressive {

// The picture written by libjpeg itself: its coefficients handed to
// jpeg_write_coefficients with optimised Huffman tables and the script as
// cinfo->scan_info. The fallback of the fast writer and its reference. False,
// with libjpeg's message as the reason, when the library refuses (a script
// it does not take, a coefficient out of range); out is only replaced on
// success.
bool WriteWithLibjpeg(const lossless::CoefficientPicture& picture, const ScanScript& script,
                      std::vector<uint8_t>& out, std::string& reason);

}  // namespace korvane::progressive
