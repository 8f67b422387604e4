#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <cstddef>

namespace korvane::fastdecode {

// Reads the markers of a whole JPEG file in memory, from SOI to EOI, and
// finds each scan's entropy-coded data. False for anything the fast path
// leaves to libjpeg: another coding process or precision, tables redefined
// after the first scan, bytes where a marker belongs, a scan whose
// parameters libjpeg would warn about or refuse, a missing table, a file
// without EOI. It never decides that a file is bad, only that it is not
// plain enough.
bool ParseStream(const unsigned char* data, size_t size, Layout& layout);

}  // namespace korvane::fastdecode
