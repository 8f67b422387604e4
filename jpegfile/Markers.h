#pragma once

namespace korvane::jpeg_markers {

constexpr int kSoi = 0xFFD8;
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kSos = 0xDA;
constexpr int kLengthFieldSize = 2;
constexpr int kMaxPayload = 65533;  // the length field counts itself too

}  // namespace korvane::jpeg_markers
