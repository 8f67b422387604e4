#pragma once

#include "imaging/JpegCodec.h"
#include "imaging/Orientation.h"
#include "imaging/Raster.h"
#include "imaging/lossless/CoefficientPicture.h"

#include <string>
#include <vector>

namespace korvane {

// The stages of a picture after its decode, the same for the first picture
// of a file and for the pictures behind it. Each takes the raster and
// returns the new one: the old block is gone once the stage returns,
// whether or not it succeeded, and a failure returns an empty raster with
// the reason.

// Lanczos-3 to width x height (CResampler, a fresh one for each picture).
Raster ResizeRaster(Raster picture, int width, int height, std::string& reason);
// The move made (CRotator); a picture is returned as it is for None.
Raster TurnRaster(Raster picture, const UprightTransform& move, std::string& reason);

// Baseline at the quality with optimised tables (CJpegCodec::EncodeToMemory)
// and, when progressive, the same coefficients written as a progressive file
// (RecodeAsProgressive). The raster is only read: a quality search encodes it
// again.
bool EncodeRaster(const Raster& picture, int quality, const EncodeOptions& options,
                  bool progressive, std::vector<unsigned char>& out, std::string& reason);
// A baseline encoding as a progressive file of the same coefficients.
bool RecodeAsProgressive(std::vector<unsigned char>& encoded, std::string& reason);

// The lossless road's encode: the coefficients written again, one baseline
// scan with optimised tables or progressive. The picture goes once written.
bool EncodeCoefficients(lossless::CoefficientPicture picture, bool progressive,
                        std::vector<unsigned char>& out, std::string& reason);

}  // namespace korvane
