#pragma once

#include "jpegfile/MetadataSegments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// What a file holds behind its first picture's EOI (and behind the pictures
// its MPF index lists): a motion photo's video, a camera's zero padding, or
// bytes nobody describes. Read from the file's descriptor with pread in
// small pieces, never whole; the descriptor's offset does not move.

// The most a job reads into memory of the data behind its pictures (on top
// of its share of the memory budget): far beyond a phone's motion video.
constexpr uint64_t kMaxAppendedBytes = uint64_t{256} << 20;

// The offset just past the first picture's EOI, found by walking its
// markers and its scans' data (stuffed bytes and restart markers passed
// over); 0 when the file holds no whole picture.
uint64_t FindImageEnd(int descriptor);

// True when every byte of the file from `from` to its end is zero (the holes
// of a sparse file are not read).
bool IsZeroPadding(int descriptor, uint64_t from);

// The file's bytes [from, from + size); false on a short read.
bool ReadFileRange(int descriptor, uint64_t from, uint64_t size, std::vector<unsigned char>& bytes);

// The data behind the pictures as the XMP packet describes it.
struct TrailingData {
    enum class State {
        None,         // nothing behind the pictures, or zeros only
        Described,    // lengths lists the items that fill it exactly
        Undescribed,  // bytes that no item accounts for; reason says why
    };
    State state = State::None;
    std::string reason;
    std::vector<uint64_t> lengths;  // the items behind the listed pictures
    bool microVideo = false;        // the packet gives GCamera:MicroVideoOffset
};

// Judges `size` bytes behind the pictures: the packet's container items
// after the primary picture and the `listedPictures` carried ones must add
// up to exactly that many bytes (each without padding), or, without a
// directory, GCamera:MicroVideoOffset must be that many.
TrailingData DescribeTrailingData(const std::vector<JpegSegment>& segments, size_t listedPictures,
                                  uint64_t size);

}  // namespace korvane
