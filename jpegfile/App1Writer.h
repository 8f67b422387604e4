#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane {

// out = SOI + APP1(payload) + the segments of the encoded file after its SOI,
// any APP1 segment of its own left out: ComposeWithSegments (SegmentWriter.h)
// with the one APP1 segment. False when the payload does not fit one segment
// or the encoded file does not begin with SOI.
bool ComposeWithApp1(const unsigned char* encoded, size_t size, const unsigned char* payload,
                     int length, std::vector<unsigned char>& out);

// The same from the file tempPath into the file dstPath. dstPath is opened
// (and so emptied) only once the whole result is there. Neither file is
// removed on failure: both are the caller's.
bool WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                   const unsigned char* payload, int length);

}  // namespace korvane
