#pragma once

#include "imaging/Raster.h"
#include "imaging/fastdecode/FastDecode.h"
#include "imaging/fastencode/FastEncode.h"
#include "imaging/lossless/CoefficientPicture.h"

#include <functional>
#include <string>
#include <vector>

namespace korvane {

// The fast decoder and the banded encoders stand in for parts of libjpeg, the
// first two reaching into its internals (LibJpegHooks). A libjpeg other than the one they
// were built and tested with could make them write wrong bytes without any
// error, so before their first use in a process they are run on a small
// picture beside libjpeg itself.
struct FastPaths {
    std::function<fastdecode::FastDecodeResult(const std::vector<unsigned char>& file,
                                               const fastdecode::ExpectedPicture& expected,
                                               Raster& raster)>
        decode;
    std::function<fastencode::FastEncodeResult(const Raster& raster, int quality,
                                               std::vector<uint8_t>& out)>
        encode;
    // The lossless mode's writers of a picture's coefficients: one baseline
    // scan, and the progressive script of the search.
    std::function<bool(const lossless::CoefficientPicture& picture, std::vector<uint8_t>& out)>
        writeBaseline;
    std::function<bool(const lossless::CoefficientPicture& picture, std::vector<uint8_t>& out)>
        writeProgressive;
};
FastPaths TheFastPaths();

// True when both give libjpeg's pixels and bytes on the canary's picture
// (several bands, sizes that are not whole blocks); otherwise false with what
// differed.
bool FastPathsAgreeWithLibjpeg(const FastPaths& paths, std::string& difference);

// Whether the fast paths may be used: checked once per process (the first
// call runs the canary); after a difference they stay off for the life of
// the process, said once on standard error, and libjpeg does all the work.
bool FastPathsTrusted();

}  // namespace korvane
