#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <cstddef>
#include <functional>

namespace korvane::fastdecode {

enum class CoefficientResult {
    Decoded,
    Declined,  // left to libjpeg: not plain enough, or not enough memory
    Stopped,
};

// All coefficients of a parsed file, identical to what jpeg_read_coefficients
// gives. A progressive file's scans run at the same time where they touch
// different coefficients (the DC chain, each component's spectral bands),
// each one after the scans it refines; restart intervals split a scan
// across threads. Declines a progression libjpeg would warn about, and a
// progressive file that leaves any coefficient short of its last bit (where
// libjpeg smooths blocks). stop is asked between scans.
CoefficientResult DecodeCoefficients(const Layout& layout, const unsigned char* file,
                                     CoefficientImage& image, bool parallel,
                                     const std::function<bool()>& stop);

}  // namespace korvane::fastdecode
