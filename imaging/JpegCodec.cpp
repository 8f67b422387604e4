#include "imaging/JpegCodec.h"

#include "fileio/OpenRegularFile.h"
#include "imaging/DecodeGuard.h"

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
    DecodeOptions options;
    options.acceptDamaged = true;
    return DecodeFile(path, options, nullptr);
}

Raster CJpegCodec::DecodeFile(const std::string& path, const DecodeOptions& options,
                              std::string* reason) const {
    RegularFile source = OpenRegularFile(path);
    if (!source) {
        if (reason) *reason = source.reason;
        return Raster{};
    }

    Raster raster;
    jpeg_decompress_struct cinfo;
    DecodeGuard guard;
    guard.Prepare(options, cinfo);
    // Volatile: it changes between setjmp and a possible longjmp.
    unsigned char* volatile pixels = nullptr;

    if (setjmp(guard.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        delete[] pixels;
        if (reason) *reason = guard.reason;
        return Raster{};
    }

    jpeg_create_decompress(&cinfo);
    guard.Attach(cinfo);
    jpeg_stdio_src(&cinfo, source.file.get());
    jpeg_read_header(&cinfo, TRUE);
    if (!guard.AdmitPicture(cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        if (reason) *reason = guard.reason;
        return Raster{};
    }
    jpeg_start_decompress(&cinfo);

    raster.width = static_cast<int>(cinfo.output_width);
    raster.height = static_cast<int>(cinfo.output_height);
    raster.components = cinfo.num_components;
    raster.colorSpace = cinfo.out_color_space;

    const size_t blockSize = RasterBlockSize(raster.width, raster.height, raster.components);
    if (blockSize != 0) pixels = new (std::nothrow) unsigned char[blockSize];
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        if (reason) *reason = "out of memory";
        return Raster{};
    }

    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    JSAMPROW row = pixels;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        row += rowBytes;
    }
    // Reads on to EOI; a file cut short still decodes, filled by the library,
    // unless the damage hook fails it first.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    raster.pixels = pixels;
    return raster;
}

bool CJpegCodec::EncodeFile(const std::string& path, const Raster& raster, int quality) const {
    FILE* stream = std::fopen(path.c_str(), "wb");
    if (!stream) return false;
    const bool encoded = EncodeStream(stream, raster, quality);
    // The stream buffers its last bytes: a full disk may only show here.
    const bool closed = std::fclose(stream) == 0;
    return encoded && closed;
}

bool CJpegCodec::EncodeStream(FILE* stream, const Raster& raster, int quality) const {
    jpeg_compress_struct cinfo;
    ErrorManager errorManager;
    InstallErrorManager(errorManager);
    cinfo.err = &errorManager.pub;

    if (setjmp(errorManager.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }

    jpeg_create_compress(&cinfo);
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
    jpeg_destroy_compress(&cinfo);
    return std::fflush(stream) == 0 && !std::ferror(stream);
}
