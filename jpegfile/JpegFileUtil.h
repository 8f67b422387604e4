#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Byte-order helpers on blocks in memory; n is 2 or 4.
uint32_t ReadLittleEndian(const unsigned char* data, int n);
uint32_t ReadBigEndian(const unsigned char* data, int n);
void WriteLittleEndian(unsigned char* data, uint32_t value, int n);
void WriteBigEndian(unsigned char* data, uint32_t value, int n);

// Byte-level work on JPEG files (marker segments, the APP1 payload, the Exif
// dimension tags) and the file size, time and copy utilities of the batch.
// Holds no state: every call opens and closes its own streams.
class CJpegFileUtil {
public:
    virtual ~CJpegFileUtil() = default;

    // Marker segments.
    bool ReadMarkerPair(FILE* stream, int& value, unsigned char& firstByte,
                        unsigned char& secondByte) const;
    bool FindApp1(FILE* stream, int& payloadOffset, int& payloadLength) const;
    // A copy of the first APP1 segment's body (operator new[]), or null.
    unsigned char* ReadApp1Payload(const std::string& path, int& payloadOffset,
                                   int& payloadLength) const;

    // Exif pixel-dimension tags.
    uint32_t ReadInteger(const unsigned char* data, bool bigEndian, int n) const;
    void WriteInteger(unsigned char* data, bool bigEndian, uint32_t value, int n) const;
    bool PatchExifDimensions(unsigned char* payload, int length, int width, int height) const;

    // SOI + APP1(payload) + the segments of tempPath after its SOI.
    bool WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                       const unsigned char* payload, int length) const;
    // The same into an open stream (a staging file), which stays open and is
    // neither removed nor truncated on failure.
    bool WriteWithApp1(const std::string& tempPath, FILE* dst, const unsigned char* payload,
                       int length) const;

    // File utilities. Sizes and times are 64-bit so that neither a large file
    // nor a date after 2038 wraps.
    long long QueryFileSize(const std::string& path) const;
    bool QueryModTime(const std::string& path, long long& seconds) const;
    bool StampFileTime(const std::string& sourcePath, const std::string& destPath) const;
    bool CopyFileStamped(const std::string& sourcePath, const std::string& destPath) const;
    // The source's bytes written into an open stream, flushed.
    bool CopyFileInto(const std::string& sourcePath, FILE* dest) const;
};
