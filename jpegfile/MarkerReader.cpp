#include "fileio/OpenRegularFile.h"
#include "jpegfile/JpegFileUtil.h"
#include "jpegfile/UniqueFile.h"

#include <climits>
#include <memory>
#include <new>

namespace {

constexpr int kSoi = 0xFFD8;
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kApp1 = 0xE1;
constexpr int kLengthFieldSize = 2;

}  // namespace

bool CJpegFileUtil::ReadMarkerPair(FILE* stream, int& value, unsigned char& firstByte,
                                   unsigned char& secondByte) const {
    unsigned char pair[2];
    if (std::fread(pair, 1, 2, stream) != 2) return false;
    firstByte = pair[0];
    secondByte = pair[1];
    value = pair[0] * 256 + pair[1];
    return true;
}

bool CJpegFileUtil::FindApp1(FILE* stream, int& payloadOffset, int& payloadLength) const {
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

unsigned char* CJpegFileUtil::ReadApp1Payload(const std::string& path, int& payloadOffset,
                                              int& payloadLength) const {
    const RegularFile source = OpenRegularFile(path);
    if (!source) return nullptr;
    FILE* const file = source.file.get();

    int offset = 0;
    int length = 0;
    if (!FindApp1(file, offset, length)) return nullptr;

    // new[0] gives a valid block, so an empty payload is not null.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[length]);
    if (!block) return nullptr;
    if (std::fseek(file, offset, SEEK_SET) != 0) return nullptr;
    // A file cut inside the payload has none: nothing it does not hold is carried.
    if (std::fread(block.get(), 1, static_cast<size_t>(length), file) !=
        static_cast<size_t>(length))
        return nullptr;

    payloadOffset = offset;
    payloadLength = length;
    return block.release();
}
