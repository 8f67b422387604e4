/*
 * Offers the namespace's marker, Exif, APP1 and file functions as methods of one object. Each
 * method passes its arguments on unchanged and returns the free function's result, if it has one,
 * so preconditions, output parameters and failure values are those of the function behind it.
 */
#pragma once

#include "fileio/FileUtils.h"
#include "jpegfile/App1Writer.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/MarkerReader.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace korvane {

// The byte-level operations on JPEG files under their familiar names; each
// one lives in the part named in its comment. Holds no state.
class CJpegFileUtil {
public:
    virtual ~CJpegFileUtil() = default;

    // MarkerReader.h
    bool ReadMarkerPair(FILE* stream, int& value, unsigned char& firstByte,
                        unsigned char& secondByte) const {
        // The namespace qualifier is needed: the bare name would find this method first and call
        // itself without end.
        return korvane::ReadMarkerPair(stream, value, firstByte, secondByte);
    }
    // Rewinds the stream first, so its position on entry does not matter. With APP1 right after
    // SOI, the length field is at 4 and the payload at 6; a stored length of 16 gives 14.
    bool FindApp1(FILE* stream, int& payloadOffset, int& payloadLength) const {
        return korvane::FindApp1(stream, payloadOffset, payloadLength);
    }
    std::optional<Payload> ReadApp1Payload(const std::string& path, int& payloadOffset,
                                           int& payloadLength) const {
        return korvane::ReadApp1Payload(path, payloadOffset, payloadLength);
    }

    // ExifPatcher.h
    uint32_t ReadInteger(const unsigned char* data, bool bigEndian, int n) const {
        return korvane::ReadInteger(data, bigEndian, n);
    }
    void WriteInteger(unsigned char* data, bool bigEndian, uint32_t value, int n) const {
        korvane::WriteInteger(data, bigEndian, value, n);
    }
    bool PatchExifDimensions(unsigned char* payload, int length, int width, int height) const {
        return korvane::PatchExifDimensions(payload, length, width, height);
    }

    // App1Writer.h
    bool WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                       const unsigned char* payload, int length) const {
        return korvane::WriteWithApp1(tempPath, dstPath, payload, length);
    }

    // FileUtils.h
    long long QueryFileSize(const std::string& path) const { return korvane::QueryFileSize(path); }
    bool QueryModTime(const std::string& path, long long& seconds) const {
        return korvane::QueryModTime(path, seconds);
    }
    bool StampFileTime(const std::string& sourcePath, const std::string& destPath) const {
        return korvane::StampFileTime(sourcePath, destPath);
    }
    // The source is read whole into memory before the destination is opened, so an unreadable
    // source leaves the destination as it was.
    bool CopyFileStamped(const std::string& sourcePath, const std::string& destPath) const {
        return korvane::CopyFileStamped(sourcePath, destPath);
    }
};

}  // namespace korvane
