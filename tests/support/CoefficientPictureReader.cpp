#include "tests/support/CoefficientPictureReader.h"

#include "imaging/DecodeGuard.h"
#include "imaging/lossless/LibraryCoefficients.h"

using namespace korvane;

// libjpeg's own reading (jpeg_read_coefficients through the lossless mode's
// reader) under the guard's defaults: a warning, a 12-bit or unknown colour
// space fails it.
bool ReadCoefficientPicture(const uint8_t* data, size_t size,
                            lossless::CoefficientPicture& picture) {
    picture = lossless::CoefficientPicture{};
    jpeg_decompress_struct cinfo;
    DecodeGuard guard;
    guard.Prepare(DecodeOptions{}, cinfo);
    if (setjmp(guard.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    guard.Attach(cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const bool read = lossless::ReadLibraryCoefficients(cinfo, guard, picture);
    jpeg_destroy_decompress(&cinfo);
    return read;
}
