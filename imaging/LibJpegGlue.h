#pragma once

// Shared by the codec's own .cpp files only: nothing outside imaging/ sees
// the JPEG library's header.

#include "imaging/Raster.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <jerror.h>

namespace korvane::libjpeg {

// The library's fatal errors come back to the function that set jumpBack
// instead of ending the process, with the library's own text in message.
// Only plain data lives between setjmp and longjmp: no destructor is skipped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
    char message[JMSG_LENGTH_MAX];
};

// A destination that appends to a vector; growing it may fail, which ends
// the compression like any other library error.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char>* out;

    // Empties out and makes it the compressor's destination.
    void Attach(jpeg_compress_struct& cinfo, std::vector<unsigned char>& bytes);
};

// Installs the manager on cinfo's err field.
void InstallErrorManager(ErrorManager& manager);

ColorSpace FromLibrary(J_COLOR_SPACE space);
J_COLOR_SPACE ToLibrary(ColorSpace space);

// What every encoding of ours asks of the compressor: the library's
// defaults for the raster's colour space (4:2:0 YCbCr from RGB), its tables
// at quality 1..100 kept to baseline, optimised Huffman tables.
void SetEncodingParameters(jpeg_compress_struct& cinfo, int width, int height, int components,
                           ColorSpace colorSpace, int quality);

// Hands the compressor all its rows, rowBytes apart from the first one on;
// may leave through the error manager's jump.
void WriteAllRows(jpeg_compress_struct& cinfo, const unsigned char* first, size_t rowBytes);

// Calls use(cinfo) on a fresh compressor (never started unless use starts
// it) and returns what it returns; false when the library fails or memory
// runs short. Only plain data may live in use's frame: a library error
// leaves it through longjmp.
template <typename Use>
bool WithCompressor(Use&& use) {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    bool done = false;
    try {
        done = use(cinfo);
    } catch (const std::bad_alloc&) {
        // the compressor is still destroyed
    }
    jpeg_destroy_compress(&cinfo);
    return done;
}

}  // namespace korvane::libjpeg
