#pragma once

#include "jpegfile/MetadataSegments.h"

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// Builds a result file from a freshly encoded JPEG file and carried segments:
// SOI, the segments in the given order, then the encoded file from behind its
// SOI, leaving out the APP1 segments it holds ahead of SOS (the result's APP1
// segments are the carried ones). Image data and anything behind EOI are
// copied unchanged.
//
// Only APPn and COM segments with at most kMaxSegmentPayload bytes can be
// carried; any other list is refused before anything is read or written.
//
// The splice itself is ComposeWithSegments, in memory; every other writer of
// carried segments (the file overloads below, ComposeWithApp1 and
// WriteWithApp1 in App1Writer.h) is a call of it.

// out = the result for the encoded file held in memory. A walk over the
// encoded file's segments that meets a cut or a length below 2 ends the copy
// with what was copied so far; a byte that is no marker prefix where a marker
// must stand starts a raw copy of the rest. False with the reason when the
// list is refused or the encoded file does not begin with SOI; out is then
// left empty.
bool ComposeWithSegments(const unsigned char* encoded, size_t size,
                         std::span<const JpegSegment> segments, std::vector<unsigned char>& out,
                         std::string& reason);

// Each file overload reads the encoded file whole, composes the result with
// ComposeWithSegments and writes it; it returns false with the reason in
// `reason` when the list is refused, the encoded file does not begin with
// SOI, it cannot be read, or a write does not land.

// Streams: the encoded stream is read from its start, the result is written
// at the destination's current position and flushed; neither is closed, and
// nothing is removed on failure (the caller owns both files).
bool WriteWithSegments(FILE* encoded, FILE* destination, std::span<const JpegSegment> segments,
                       std::string& reason);

// Descriptors, for results staged through a descriptor that is never reopened
// by name: the same as the stream overload on duplicates of both; the caller's
// descriptors stay open (the encoded one is left at an unspecified offset).
bool WriteWithSegments(int encodedFd, int destinationFd, std::span<const JpegSegment> segments,
                       std::string& reason);

// Paths: opens the encoded file, then creates or empties the result. When the
// encoded file is no JPEG file or the result cannot be written in full, both
// files are removed; when either cannot be opened, neither is touched.
bool WriteWithSegments(const std::string& encodedPath, const std::string& destinationPath,
                       std::span<const JpegSegment> segments, std::string& reason);

}  // namespace korvane
