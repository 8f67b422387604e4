#include "jpegfile/JpegFileUtil.h"

bool CJpegFileUtil::WriteWithApp1(const std::string&, const std::string&, const unsigned char*,
                                  int) const {
    return false; // not built yet
}
