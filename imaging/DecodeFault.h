#pragma once

namespace korvane {

// Why a decode failed, beside the library's text: what the caller decides
// on (retry or not, the report's code) without reading the text.
enum class DecodeFault {
    None,
    Stopped,       // the stop request ended it
    OutOfMemory,   // the pixels or the library's memory could not be had
    TooManyScans,  // beyond the scan limit
    Damaged,       // cut short or corrupt data
    NotJpeg,       // no JPEG start of image
    TooLarge,      // dimensions beyond what the library handles
    Unsupported,   // a JPEG the library cannot decode (arithmetic, 12-bit, ...)
    CannotRead,    // the file could not be opened or read
    NotRegularFile,
};

}  // namespace korvane
