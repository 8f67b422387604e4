#pragma once

#include "imaging/DecodeOptions.h"
#include "imaging/Raster.h"

#include <cstdio>
#include <string>

// The only code that talks to libjpeg. Every library object lives in the
// locals of one call, so one instance serves any number of threads.
class CJpegCodec {
public:
    virtual ~CJpegCodec() = default;

    // A new pixel block and its geometry; pixels is null on any failure.
    // Runs with the default budget and scan limit and decodes damaged files
    // as the library repairs them.
    Raster DecodeFile(const std::string& path) const;
    // The same under the given limits; on failure reason (when not null)
    // says why: libjpeg's own message, "not a regular file", "too large for
    // the memory budget", "too many scans", "truncated", "corrupt data",
    // "stopped".
    Raster DecodeFile(const std::string& path, const DecodeOptions& options,
                      std::string* reason) const;

    // Baseline JPEG with optimised Huffman tables at quality 1..100. False
    // when the file cannot be created or the library stops; a partly
    // written file is left for the caller to deal with.
    bool EncodeFile(const std::string& path, const Raster& raster, int quality) const;
    // The same into an open stream, which stays open; its buffer is flushed,
    // so a write error (a full disk) shows here.
    bool EncodeStream(FILE* stream, const Raster& raster, int quality) const;
};
