#pragma once

#include "imaging/Raster.h"

#include <cstddef>
#include <memory>
#include <string>

namespace korvane {

// What a JPEG file's header tells before any pixel is decoded.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    ColorSpace colorSpace = ColorSpace::Unknown;
};

// Decoding in two steps, so that a caller can look at the header (to budget
// the memory the file needs) before the pixels are decoded. One object per
// file; failures return false or an empty raster with the reason filled in.
class CJpegDecoder {
public:
    CJpegDecoder();
    ~CJpegDecoder();
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;

    // Reads the header of a file held in memory; the bytes are not copied
    // and must stay until Decode has returned.
    bool Open(const unsigned char* data, size_t size, std::string& reason);
    // Reads the header from the file, which stays open until Decode.
    bool Open(const std::string& path, std::string& reason);

    // Valid after a successful Open.
    const JpegHeader& Header() const { return m_header; }

    // Every library parameter at its default; rows top to bottom.
    Raster Decode(std::string& reason);

private:
    struct Library;
    bool Start(const unsigned char* data, size_t size, std::string& reason);

    std::unique_ptr<Library> m_library;
    JpegHeader m_header;
};

}  // namespace korvane
