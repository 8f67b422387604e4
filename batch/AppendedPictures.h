#pragma once

#include "imaging/DecodeOptions.h"
#include "imaging/JpegCodec.h"
#include "imaging/Orientation.h"
#include "jpegfile/CarriedSegments.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// The move a rotation choice makes: cw, 180 and ccw as they are, auto as the
// Exif Orientation value says; None for no rotation.
UprightTransform MoveForRotation(int rotation, int exifOrientation);

// What the first picture went through, for the pictures behind it.
struct PictureChange {
    bool resized = false;
    int fromWidth = 0;  // the first picture as decoded
    int fromHeight = 0;
    int toWidth = 0;  // after the resize stage, before the turn
    int toHeight = 0;
    UprightTransform move;          // the turn or mirror after the resize
    bool resetOrientation = false;  // --rotate auto: their Orientation tags set to 1

    bool Changes() const { return resized || move.move != UprightMove::None; }
};

// A picture's own size scaled by the first picture's factor, at least 1 x 1.
void ScaledSize(const PictureChange& change, int width, int height, int& newWidth, int& newHeight);

struct AppendedOptions {
    int quality = 80;
    // The first picture's decode options (damage, the stop word, the
    // budget for the decoder's own allocations).
    DecodeOptions decode;
    // The encoder's defaults: 4:2:0 whatever the first picture's
    // subsampling, as these pictures have always been encoded.
    EncodeOptions encode;
    uint64_t maxJobBytes = 0;  // a picture whose estimate is beyond it is refused; 0: no limit
    CarryOptions carry;        // policy ignored: a picture's own segments are all kept
    // Each picture re-coded from its own coefficients, turned in whole
    // blocks (trimmed at its edges with `trim`), progressive or baseline.
    bool lossless = false;
    bool progressive = false;
    bool trim = false;
};

// The pictures behind the first one as the result carries them, each a
// whole JPEG file, in the given order. Unchanged when the change is none,
// apart from GPS removal in their APP1 segments with --no-gps; otherwise
// each is decoded, resized and turned like the first picture, encoded at
// the quality, with its own header segments in front (all but the
// encoder's own kinds; its Exif dimension tags patched). False with the
// reason when any one cannot be done: the caller then carries none of them.
// Lossless, each is re-coded from its coefficients, changed or not.
bool RedoAppendedPictures(std::span<const std::span<const unsigned char>> pictures,
                          const PictureChange& change, const AppendedOptions& options,
                          std::vector<std::vector<unsigned char>>& out, std::string& reason,
                          bool& stopped);

}  // namespace korvane
