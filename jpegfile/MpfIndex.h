#pragma once

#include "jpegfile/MetadataSegments.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// The multi-picture index of an APP2 "MPF\0" segment: the pictures stored
// one after the other in one file (an MPO's second view, a phone's gain map),
// each with its byte length and its offset from the segment's TIFF header
// (the byte after "MPF\0"); the first picture is the file itself from SOI,
// offset 0.

constexpr size_t kMpfSignatureSize = 4;  // "MPF\0"
// Far more pictures than any camera or phone stores; a bound on hostile indexes.
constexpr size_t kMaxMpfPictures = 64;

bool IsMpfSegment(const JpegSegment& segment);

struct MpfEntry {
    uint32_t attribute = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
};

enum class MpfParse {
    NotAnIndex,  // no TIFF header, or no picture count and entry list: lists nothing
    Index,
    Malformed,  // an index whose count and entries disagree or lie outside the segment
};

// Reads the entries of an MPF payload (the segment body, "MPF\0" first).
// An attribute-only segment (the MPF of a picture other than the first) is
// NotAnIndex. The reason (in the user's language) goes to `reason` for
// Malformed.
MpfParse ParseMpfIndex(const unsigned char* payload, size_t size, std::vector<MpfEntry>& entries,
                       std::string& reason);

// Rewrites the size and offset of every entry in place, in the index's byte
// order; nothing else changes. False (and nothing written) when the payload
// is no index or lists another number of pictures.
bool RewriteMpfEntries(unsigned char* payload, size_t size, std::span<const MpfEntry> places);

// The pictures behind a JPEG file's first picture that its first MPF index
// lists, found without decoding anything.
struct AppendedPictures {
    enum class State {
        None,       // no index, or one that lists the first picture only
        Listed,     // pictures lists each one, in the index's order
        Malformed,  // listed pictures that cannot all be carried; reason says why
    };
    State state = State::None;
    std::string reason;
    JpegSegment index;  // the MPF segment, for the result to rewrite
    // Where each picture after the first lies in the file: offset, size.
    std::vector<std::pair<size_t, size_t>> pictures;
};

// Each listed picture must lie wholly in the file behind the MPF segment,
// overlap no other and be a JPEG file whose header reaches its first scan.
// An index that fails so is read once more with its offsets counted from the
// file's start (as some tools write them) and taken when it holds then.
AppendedPictures FindAppendedPictures(const unsigned char* file, size_t size);

}  // namespace korvane
