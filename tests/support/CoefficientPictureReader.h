#pragma once

// A JPEG file's coefficients read by libjpeg (jpeg_read_coefficients) into
// the picture type the lossless writers take: the tests' and the fuzz
// targets' source of pictures, independent of the program's own reader.

#include "imaging/lossless/CoefficientPicture.h"

#include <cstddef>
#include <cstdint>

// False when libjpeg cannot read the file (or warns about it).
bool ReadCoefficientPicture(const uint8_t* data, size_t size,
                            korvane::lossless::CoefficientPicture& picture);
