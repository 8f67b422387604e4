#pragma once

namespace korvane {

// How the chroma of a colour encoding is sampled: both directions halved
// (the library's default), only the horizontal one, or not at all.
// Greyscale encodings have no chroma and ignore it.
enum class ChromaSubsampling { S420, S422, S444 };

}  // namespace korvane
