#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

using Payload = std::vector<unsigned char>;

// The next two bytes of the stream, also as one big-endian value.
bool ReadMarkerPair(FILE* stream, int& value, unsigned char& firstByte, unsigned char& secondByte);

// Where the first APP1 segment's body starts and how long it is.
bool FindApp1(FILE* stream, int& payloadOffset, int& payloadLength);

// A copy of the first APP1 segment's body, or nothing.
std::optional<Payload> ReadApp1Payload(const std::string& path, int& payloadOffset,
                                       int& payloadLength);
// The same for a file already held in memory.
std::optional<Payload> ReadApp1Payload(const unsigned char* data, size_t size);

}  // namespace korvane
