#pragma once

#include "imaging/DecodeOptions.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

// What watches one decompression: the error exit that jumps back to the
// decode with libjpeg's own message, the memory budget checked right after
// the header, a progress monitor that enforces the scan limit and the stop
// request, and the warning hook that turns damage into a failure.
//
// Plain data only, so that it may live across the jump: the decode declares
// it before setjmp and every exit of the library comes back through
// jumpBack with reason filled in.
struct DecodeGuard {
    jpeg_error_mgr err;  // first member: the library's callbacks get &err
    jpeg_progress_mgr progress;
    std::jmp_buf jumpBack;
    void (*libraryEmitMessage)(j_common_ptr, int);
    uint64_t budget;
    int maxScans;
    bool acceptDamaged;
    const std::atomic<int>* jobState;
    uint32_t sizeLimit;
    char reason[JMSG_LENGTH_MAX];

    // Before jpeg_create_decompress.
    void Prepare(const DecodeOptions& options, jpeg_decompress_struct& cinfo);
    // After jpeg_create_decompress: the progress monitor and libjpeg's own
    // memory cap.
    void Attach(jpeg_decompress_struct& cinfo);
    // After jpeg_read_header, before anything large is allocated: Linux
    // overcommits, so a returned allocation would prove nothing. False with
    // the reason when the picture does not fit the budget.
    bool AdmitPicture(const jpeg_decompress_struct& cinfo);
};

// What one picture costs (see EstimateDecodeBytes), with the coefficient
// array sized from the components' real sampling; valid after
// jpeg_read_header. sizeLimit 0: no resize, the output is full size.
uint64_t EstimateDecodeBytes(const jpeg_decompress_struct& cinfo, uint32_t sizeLimit);

// The warning codes that mean the picture's data is damaged, with the
// reason a decode fails with; null for every other code.
const char* DamageReason(int messageCode);
