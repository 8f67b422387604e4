#include "jpegfile/JpegFileUtil.h"
#include "jpegfile/SegmentWriter.h"

namespace {

constexpr unsigned char kApp1 = 0xE1;

}  // namespace

bool CJpegFileUtil::WriteWithApp1(const std::string& tempPath, const std::string& dstPath,
                                  const unsigned char* payload, int length) const {
    if (length < 0 || static_cast<size_t>(length) > kMaxSegmentPayload || (length > 0 && !payload))
        return false;
    JpegSegment app1;
    app1.marker = kApp1;
    app1.payload.assign(payload, payload + length);
    std::string reason;
    return WriteWithSegments(tempPath, dstPath, std::span<const JpegSegment>(&app1, 1), reason);
}
