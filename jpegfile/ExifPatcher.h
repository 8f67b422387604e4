#pragma once

#include <cstdint>

namespace korvane {

// Byte-order helpers on blocks in memory; n is 2 or 4.
uint32_t ReadLittleEndian(const unsigned char* data, int n);
uint32_t ReadBigEndian(const unsigned char* data, int n);
void WriteLittleEndian(unsigned char* data, uint32_t value, int n);
void WriteBigEndian(unsigned char* data, uint32_t value, int n);
uint32_t ReadInteger(const unsigned char* data, bool bigEndian, int n);
void WriteInteger(unsigned char* data, bool bigEndian, uint32_t value, int n);

// Rewrites the Exif pixel-dimension tags of an APP1 payload in place. False
// when the payload is no Exif block, names no dimension tag, or some tag
// could not be rewritten (the others still are).
bool PatchExifDimensions(unsigned char* payload, int length, int width, int height);

}  // namespace korvane
