#include "jpegfile/JpegFileUtil.h"

uint32_t ReadLittleEndian(const unsigned char*, int) { return 0; }
uint32_t ReadBigEndian(const unsigned char*, int) { return 0; }
void WriteLittleEndian(unsigned char*, uint32_t, int) {}
void WriteBigEndian(unsigned char*, uint32_t, int) {}
uint32_t CJpegFileUtil::ReadInteger(const unsigned char*, bool, int) const { return 0; }
void CJpegFileUtil::WriteInteger(unsigned char*, bool, uint32_t, int) const {}
bool CJpegFileUtil::PatchExifDimensions(unsigned char*, int, int, int) const {
    return false; // not built yet
}
