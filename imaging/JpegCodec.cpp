#include "imaging/JpegCodec.h"

#include <csetjmp>
#include <new>

namespace {

// The library's fatal errors come back here instead of ending the process.
// Only plain data lives between setjmp and longjmp: no destructor is skipped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
};

[[noreturn]] void JumpBackOnError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(manager->jumpBack, 1);
}

void DiscardMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& manager) {
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = JumpBackOnError;
    manager.pub.output_message = DiscardMessage;
}

}  // namespace

Raster CJpegCodec::DecodeFile(const std::string& path) const {
    Raster raster;
    jpeg_decompress_struct cinfo;
    ErrorManager errorManager;
    InstallErrorManager(errorManager);
    cinfo.err = &errorManager.pub;

    // Volatile: these change between setjmp and a possible longjmp.
    FILE* volatile stream = nullptr;
    unsigned char* volatile pixels = nullptr;

    if (setjmp(errorManager.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        if (stream) std::fclose(stream);
        delete[] pixels;
        return Raster{};
    }

    jpeg_create_decompress(&cinfo);
    stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
        jpeg_destroy_decompress(&cinfo);
        return Raster{};
    }
    jpeg_stdio_src(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);

    raster.width = static_cast<int>(cinfo.output_width);
    raster.height = static_cast<int>(cinfo.output_height);
    raster.components = cinfo.num_components;
    raster.colorSpace = cinfo.out_color_space;

    const size_t blockSize = RasterBlockSize(raster.width, raster.height, raster.components);
    if (blockSize != 0) pixels = new (std::nothrow) unsigned char[blockSize];
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(stream);
        return Raster{};
    }

    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    JSAMPROW row = pixels;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        row += rowBytes;
    }
    // Reads on to EOI; a file cut short still decodes, filled by the library.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(stream);
    raster.pixels = pixels;
    return raster;
}

bool CJpegCodec::EncodeFile(const std::string& path, const Raster& raster, int quality) const {
    jpeg_compress_struct cinfo;
    ErrorManager errorManager;
    InstallErrorManager(errorManager);
    cinfo.err = &errorManager.pub;
    FILE* volatile stream = nullptr;

    if (setjmp(errorManager.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        if (stream) std::fclose(stream);
        return false;
    }

    jpeg_create_compress(&cinfo);
    stream = std::fopen(path.c_str(), "wb");
    if (!stream) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_stdio_dest(&cinfo, stream);

    cinfo.image_width = static_cast<JDIMENSION>(raster.width);
    cinfo.image_height = static_cast<JDIMENSION>(raster.height);
    cinfo.input_components = raster.components;
    cinfo.in_color_space = raster.colorSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;  // after set_defaults, which clears it

    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = raster.pixels + static_cast<size_t>(cinfo.next_scanline) * rowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The stream buffers its last bytes: a full disk may only show here.
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    jpeg_destroy_compress(&cinfo);
    return closed;
}
