#pragma once

// Shared by the codec's own .cpp files only, like LibJpegGlue.h.

#include "imaging/LibJpegGlue.h"

#include <cstddef>
#include <cstdint>

namespace korvane::libjpeg {

// A libjpeg source for a file whose first bytes are already in memory: those
// bytes first (not copied: they must stay until the decode ends), then the
// rest with pread from the descriptor (its offset does not move), as
// jpeg_stdio_src reads a stream: the same warning and the same inserted EOI
// at a premature end, the same error for an empty file. So each byte of the
// file is read from it once.
struct DescriptorSource {
    jpeg_source_mgr pub{};
    int descriptor = -1;
    const unsigned char* held = nullptr;
    size_t heldSize = 0;
    bool heldGiven = false;
    bool startOfFile = true;
    uint64_t offset = 0;  // of the next byte to read from the descriptor
    JOCTET buffer[4096];
};

// Makes source the decoder's source; call between jpeg_create_decompress and
// jpeg_read_header.
void UseDescriptorSource(jpeg_decompress_struct& cinfo, DescriptorSource& source, int descriptor,
                         const unsigned char* held, size_t heldSize);

}  // namespace korvane::libjpeg
