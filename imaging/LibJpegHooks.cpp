#include "imaging/LibJpegHooks.h"

// libjpeg's internal header: the layout of its modules, which no version
// promises to keep. Upstream libjpeg-turbo does not install it (Debian adds
// it), so the build checks that the one found sits beside the jpeglib.h in
// use (CMakeLists.txt), and the range below is the one these hooks have been
// tested against: outside it the build stops rather than guess.
#include <jpegint.h>

// A test compiles this file with another version to see the fence hold.
#ifdef KORVANE_TRY_LIBJPEG_VERSION
#define KORVANE_LIBJPEG_VERSION KORVANE_TRY_LIBJPEG_VERSION
#else
#define KORVANE_LIBJPEG_VERSION LIBJPEG_TURBO_VERSION_NUMBER
#endif
#if !defined(KORVANE_LIBJPEG_VERSION) || KORVANE_LIBJPEG_VERSION < 2001000 || \
    KORVANE_LIBJPEG_VERSION > 2001999
#error \
    "the fast paths' libjpeg hooks are tested with libjpeg-turbo 2.1.x only: check the assumptions in imaging/LibJpegHooks.cpp against this version's jpegint.h, then widen the range"
#endif

namespace korvane::libjpeg {

// What the tested versions do, and these hooks rely on:
// - Decoding. jpeg_start_decompress of a sequential (not progressive, not
//   buffered-image) file with one scan runs the entropy decoder's start_pass
//   for that scan before it returns; the sequential Huffman decoder sets
//   decode_mcu once, when it is made, and nothing resets it while the scan's
//   rows are read. (A progressive decoder sets it at every scan: such a
//   header must never reach this hook.)
// - Encoding. jpeg_start_compress with optimize_coding ends by preparing the
//   first pass, whose start_pass sets encode_mcu to the statistics gatherer;
//   it stays until that pass ends in jpeg_finish_compress, which the banded
//   encoder never calls for a band it captures.
// - The entropy module is the object at cinfo->entropy, with decode_mcu and
//   encode_mcu the members named so.
// The run-time canary (FastPathCanary) checks the result of all this on a
// small picture before the fast paths are first used.

bool ReplaceMcuDecoder(jpeg_decompress_struct& cinfo, McuDecoder decoder) {
    if (cinfo.global_state != DSTATE_SCANNING || cinfo.progressive_mode || cinfo.buffered_image ||
        !cinfo.entropy || !cinfo.entropy->decode_mcu)
        return false;
    cinfo.entropy->decode_mcu = decoder;
    return true;
}

bool ReplaceMcuEncoder(jpeg_compress_struct& cinfo, McuEncoder encoder) {
    const bool started =
        cinfo.global_state == CSTATE_SCANNING || cinfo.global_state == CSTATE_RAW_OK;
    if (!started || !cinfo.optimize_coding || !cinfo.entropy || !cinfo.entropy->encode_mcu)
        return false;
    cinfo.entropy->encode_mcu = encoder;
    return true;
}

}  // namespace korvane::libjpeg
