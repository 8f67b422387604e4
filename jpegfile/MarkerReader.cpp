#include "jpegfile/MarkerReader.h"

#include "fileio/OpenRegularFile.h"
#include "fileio/UniqueFile.h"
#include "jpegfile/Markers.h"

#include <climits>

namespace korvane {

using namespace jpeg_markers;

bool ReadMarkerPair(FILE* stream, int& value, unsigned char& firstByte, unsigned char& secondByte) {
    unsigned char pair[2];
    if (std::fread(pair, 1, 2, stream) != 2) return false;
    firstByte = pair[0];
    secondByte = pair[1];
    value = pair[0] * 256 + pair[1];
    return true;
}

bool FindApp1(FILE* stream, int& payloadOffset, int& payloadLength) {
    if (std::fseek(stream, 0, SEEK_SET) != 0) return false;

    int value = 0;
    unsigned char first = 0;
    unsigned char second = 0;
    if (!ReadMarkerPair(stream, value, first, second) || value != kSoi) return false;
    if (std::feof(stream)) return false;

    for (;;) {
        if (!ReadMarkerPair(stream, value, first, second)) return false;
        if (first != kMarkerPrefix) return false;

        if (second == kApp1) {
            const long lengthPosition = std::ftell(stream);
            // Offsets travel as int; a segment beyond that range is out of reach.
            if (lengthPosition < 0 || lengthPosition > INT_MAX - kLengthFieldSize) return false;
            int length = 0;
            if (!ReadMarkerPair(stream, length, first, second)) return false;
            // A length below 2 would make the payload length negative.
            if (length < kLengthFieldSize) return false;
            payloadOffset = static_cast<int>(lengthPosition) + kLengthFieldSize;
            payloadLength = length - kLengthFieldSize;
            return true;
        }

        // Every other marker is taken to carry a length, standalone ones included.
        int length = 0;
        if (!ReadMarkerPair(stream, length, first, second)) return false;
        if (std::fseek(stream, static_cast<long>(length) - kLengthFieldSize, SEEK_CUR) != 0)
            return false;
        // The seek clears the indicator, so in practice a short pair ends the scan.
        if (std::feof(stream)) return false;
    }
}

namespace {

std::optional<Payload> ReadPayloadFrom(FILE* file, int& payloadOffset, int& payloadLength) {
    int offset = 0;
    int length = 0;
    if (!FindApp1(file, offset, length)) return std::nullopt;
    Payload payload(static_cast<size_t>(length));
    if (std::fseek(file, offset, SEEK_SET) != 0) return std::nullopt;
    // A file cut inside the payload has none: nothing it does not hold is carried.
    if (std::fread(payload.data(), 1, payload.size(), file) != payload.size()) return std::nullopt;
    payloadOffset = offset;
    payloadLength = length;
    return payload;
}

}  // namespace

std::optional<Payload> ReadApp1Payload(const std::string& path, int& payloadOffset,
                                       int& payloadLength) {
    const RegularFile source = OpenRegularFile(path);
    if (!source) return std::nullopt;
    return ReadPayloadFrom(source.file.get(), payloadOffset, payloadLength);
}

std::optional<Payload> ReadApp1Payload(const unsigned char* data, size_t size) {
    // The same walk over a stream on the bytes: seeks and short reads behave
    // as on the file, so both find the same segment.
    if (size == 0) return std::nullopt;
    UniqueFile file(fmemopen(const_cast<unsigned char*>(data), size, "rb"));
    if (!file) return std::nullopt;
    int offset = 0;
    int length = 0;
    return ReadPayloadFrom(file.get(), offset, length);
}

}  // namespace korvane
