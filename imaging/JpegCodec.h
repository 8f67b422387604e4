#pragma once

#include "imaging/DecodeOptions.h"
#include "imaging/Raster.h"
#include "imaging/Subsampling.h"

#include <string>
#include <vector>

namespace korvane {

// How an encoding is made; the bytes are the same either way.
struct EncodeOptions {
    // A large raster is encoded in bands on the caller's oneTBB arena
    // (imaging/fastencode); false: by libjpeg alone, the reference the tests
    // and benchmarks compare with.
    bool fastPath = true;
    ChromaSubsampling subsampling = ChromaSubsampling::S420;
};

// The one-call forms of decoding and encoding. Every library object lives
// in the locals of one call, so one instance serves any number of threads.
// A failure's reason is the library's own message or the errno text.
class CJpegCodec {
public:
    virtual ~CJpegCodec() = default;

    // The decoded raster; its block is empty on any failure. Damaged files
    // decode as the library repairs them; the default memory budget holds.
    Raster DecodeFile(const std::string& path) const;
    Raster DecodeFile(const std::string& path, std::string& reason) const;
    // The same under the given limits: a picture whose estimate (at the
    // options' size limit) is beyond the memory budget fails before its
    // pixels are allocated; damage, too many scans and a stop fail too.
    Raster DecodeFile(const std::string& path, const DecodeOptions& options,
                      std::string& reason) const;

    // Baseline JPEG with optimised Huffman tables at quality 1..100. False
    // when the file cannot be created or the library stops; a partly
    // written file is left for the caller to deal with.
    bool EncodeFile(const std::string& path, const Raster& raster, int quality) const;
    bool EncodeFile(const std::string& path, const Raster& raster, int quality,
                    std::string& reason) const;

    // The same bytes as EncodeFile, into out (its old contents replaced).
    bool EncodeToMemory(const Raster& raster, int quality, std::vector<unsigned char>& out,
                        std::string& reason, const EncodeOptions& options = {}) const;
};

}  // namespace korvane
