#include "jpegfile/JpegFileUtil.h"

bool CJpegFileUtil::ReadMarkerPair(FILE*, int&, unsigned char&, unsigned char&) const {
    return false; // not built yet
}
bool CJpegFileUtil::FindApp1(FILE*, int&, int&) const { return false; }
unsigned char* CJpegFileUtil::ReadApp1Payload(const std::string&, int&, int&) const {
    return nullptr;
}
