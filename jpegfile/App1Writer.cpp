/*
 * Puts one APP1 payload into an encoded JPEG, in memory or from file to file. The file version
 * reads the source, lets ComposeWithApp1 build the result and writes it last, so a failed read or
 * composition leaves the destination untouched.
 */
#include "jpegfile/App1Writer.h"

#include "fileio/FileUtils.h"
#include "jpegfile/Markers.h"
#include "jpegfile/SegmentWriter.h"

namespace korvane {

using namespace jpeg_markers;

namespace {

// A null payload is accepted only with length 0, which gives an empty APP1 segment.
bool PayloadFits(const unsigned char* payload, int length) {
    return length >= 0 && length <= kMaxPayload && (length == 0 || payload);
}

}  // namespace

bool ComposeWithApp1(const unsigned char* encoded, size_t size, const unsigned char* payload,
                     int length, std::vector<unsigned char>& out) {
    if (!PayloadFits(payload, length)) return false;
    // The length check has to come first: a negative length would make this an invalid range.
    const JpegSegment app1{kApp1, std::vector<unsigned char>(payload, payload + length)};
    std::string reason;
    return ComposeWithSegments(encoded, size, std::span<const JpegSegment>(&app1, 1), out, reason);
}

bool WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                   const unsigned char* payload, int length) {
    if (!PayloadFits(payload, length)) return false;
    std::vector<unsigned char> encoded;
    std::string reason;
    if (!ReadFileBytes(tempPath, encoded, reason)) return false;
    std::vector<unsigned char> result;
    if (!ComposeWithApp1(encoded.data(), encoded.size(), payload, length, result)) return false;
    return WriteFileBytes(dstPath, result.data(), result.size(), reason);
}

}  // namespace korvane
