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
//
// When parallel, rowsReady (if set) is called on a decoding thread each time
// more MCU rows of the frame have every coefficient of every scan, with the
// count of such rows from the top; calls may come from several threads at
// once, and the count never goes down from one call to the next.
using RowsReady = std::function<void(int rows)>;
CoefficientResult DecodeCoefficients(const Layout& layout, const unsigned char* file,
                                     CoefficientImage& image, bool parallel,
                                     const std::function<bool()>& stop,
                                     const RowsReady& rowsReady = {});

}  // namespace korvane::fastdecode
