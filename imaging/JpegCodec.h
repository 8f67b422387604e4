#pragma once

#include "imaging/Raster.h"

#include <string>

// The only code that talks to libjpeg. Every library object lives in the
// locals of one call, so one instance serves any number of threads.
class CJpegCodec {
public:
    virtual ~CJpegCodec() = default;

    // A new pixel block and its geometry; pixels is null on any failure.
    Raster DecodeFile(const std::string& path) const;

    // Baseline JPEG with optimised Huffman tables at quality 1..100. False
    // when the file cannot be created or the library stops; a partly
    // written file is left for the caller to deal with.
    bool EncodeFile(const std::string& path, const Raster& raster, int quality) const;
};
