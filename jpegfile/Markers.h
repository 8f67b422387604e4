/*
 * Names the JPEG marker codes as single second bytes, to be compared after the 0xFF prefix has
 * been read; kSoi is the exception and holds both bytes as one value.
 */
#pragma once

namespace korvane::jpeg_markers {

constexpr int kSoi = 0xFFD8;
constexpr unsigned char kMarkerPrefix = 0xFF;
// The second byte of each marker.
constexpr unsigned char kTem = 0x01;
constexpr unsigned char kSof0 = 0xC0;  // baseline
constexpr unsigned char kSof1 = 0xC1;  // extended sequential
constexpr unsigned char kSof2 = 0xC2;  // progressive
constexpr unsigned char kDht = 0xC4;
constexpr unsigned char kRst0 = 0xD0;
constexpr unsigned char kRst7 = 0xD7;
constexpr unsigned char kSoiCode = 0xD8;
constexpr unsigned char kEoiCode = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kDqt = 0xDB;
constexpr unsigned char kDri = 0xDD;
constexpr unsigned char kApp0 = 0xE0;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kApp2 = 0xE2;
constexpr unsigned char kApp14 = 0xEE;
constexpr unsigned char kApp15 = 0xEF;
constexpr unsigned char kCom = 0xFE;
constexpr int kLengthFieldSize = 2;
// The largest 16-bit length is 65535, and taking off the kLengthFieldSize bytes that it counts
// leaves 65533.
constexpr int kMaxPayload = 65533;  // the length field counts itself too

}  // namespace korvane::jpeg_markers
