#pragma once

#include "imaging/DecodeFault.h"
#include "imaging/DecodeOptions.h"
#include "imaging/LibJpegGlue.h"

#include <cstdint>

namespace korvane {

// What watches one decompression: the error exit that jumps back to the
// decode with libjpeg's own message, the library's memory cap, a progress
// monitor that enforces the scan limit and the stop request, and the
// warning hook that turns damage into a failure.
//
// Plain data only, so that it may live across the jump: the decode declares
// it before setjmp and every exit of the library comes back through
// jumpBack with reason filled in.
struct DecodeGuard {
    jpeg_error_mgr err;  // first member: the library's callbacks get &err
    jpeg_progress_mgr progress;
    std::jmp_buf jumpBack;
    void (*libraryEmitMessage)(j_common_ptr, int);
    uint64_t memoryCap;
    int maxScans;
    bool acceptDamaged;
    const std::atomic<int>* jobState;
    // When the monitor first saw the stop request (steady clock, ns; 0: not
    // yet): a decode gets a short grace to finish before it is ended.
    int64_t stopSeenAt;
    int64_t stopGraceNs;
    // The decode ended on a stop request, or for a lack of memory that
    // another try may not meet; every other failure belongs to the file.
    bool stopped;
    bool outOfMemory;
    DecodeFault fault;
    char reason[JMSG_LENGTH_MAX];

    // Before jpeg_create_decompress.
    void Prepare(const DecodeOptions& options, jpeg_decompress_struct& cinfo);
    // After jpeg_create_decompress: the progress monitor and libjpeg's own
    // memory cap.
    void Attach(jpeg_decompress_struct& cinfo);
};

// The whole-image coefficient arrays a multi-scan source keeps (64
// coefficients of 2 bytes per block, at each component's real sampling);
// 0 for a single-scan one. Valid after jpeg_read_header.
uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo);

// The warning codes that mean the picture's data is damaged, with the
// reason a decode fails with; null for every other code.
const char* DamageReason(int messageCode);

// The kind of a failure the library ends a decode with.
DecodeFault FaultOfLibraryError(int messageCode);

// The reasons of the guard's own failures.
const char* TooManyScansReason();
const char* StoppedReason();

}  // namespace korvane
