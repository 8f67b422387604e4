/*
 * Runs libjpeg on a JPEG in memory and copies out either the decoded pixels or the quantized
 * coefficients, along with the number of warnings. Both functions install handlers that silence
 * the library and turn a fatal error into a jump back, after which ok is false and the pixels or
 * planes are cleared. The pixel path also records the code of each warning by hooking the
 * library's message handler.
 */
#include "tests/support/LibJpegReference.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// pub must come first, as the handlers cast cinfo->err back to this struct. warningCodes is not
// owned and may be null.
struct ReferenceError {
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
    void (*libraryEmit)(j_common_ptr, int);
    std::vector<int>* warningCodes;
};

// libjpeg marks warnings with a negative level and trace messages with zero or more. The library's
// own handler must still be called, because it is what raises num_warnings.
void RecordWarning(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ReferenceError*>(cinfo->err);
    if (level < 0 && err->warningCodes) err->warningCodes->push_back(cinfo->err->msg_code);
    err->libraryEmit(cinfo, level);
}

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ReferenceError*>(cinfo->err)->jumpBack, 1);
}

void Silent(j_common_ptr) {}

}  // namespace

ReferencePixels ReferenceDecode(const unsigned char* data, size_t size, uint64_t maxPixels) {
    ReferencePixels result;
    jpeg_decompress_struct cinfo;
    ReferenceError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpBack;
    err.pub.output_message = Silent;
    // Saved before the override; taken afterwards, it would make RecordWarning call itself without
    // end.
    err.libraryEmit = err.pub.emit_message;
    err.pub.emit_message = RecordWarning;
    err.warningCodes = &result.warningCodes;
    if (setjmp(err.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        result.ok = false;
        result.pixels.clear();
        return result;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Checked before jpeg_start_decompress and the pixel buffer, so a huge claimed size costs no
    // matching memory. A limit of 1000000 refuses 1600 x 1200 = 1920000; a picture exactly at the
    // limit passes.
    if (maxPixels != 0 && uint64_t{cinfo.image_width} * cinfo.image_height > maxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return result;
    }
    result.progressive = cinfo.progressive_mode != 0;
    result.width = static_cast<int>(cinfo.image_width);
    result.height = static_cast<int>(cinfo.image_height);
    // output_components is not computed yet, so the count is derived from the colour space. These
    // values serve if decoding fails later, and are replaced after the start.
    result.components = cinfo.out_color_space == JCS_RGB ? 3 : cinfo.num_components;
    result.colorSpace = cinfo.out_color_space;
    result.headerOk = true;
    jpeg_start_decompress(&cinfo);
    result.width = static_cast<int>(cinfo.output_width);
    result.height = static_cast<int>(cinfo.output_height);
    result.components = cinfo.output_components;
    result.colorSpace = cinfo.out_color_space;
    const size_t rowBytes = static_cast<size_t>(result.width) * result.components;
    result.pixels.resize(rowBytes * result.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.pixels.data() + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Read after jpeg_finish_decompress, which reads on to the end of the image and can add
    // warnings.
    result.warnings = static_cast<int>(err.pub.num_warnings);
    jpeg_destroy_decompress(&cinfo);
    result.ok = true;
    return result;
}

ReferenceCoefficients ReferenceReadCoefficients(const unsigned char* data, size_t size) {
    ReferenceCoefficients result;
    jpeg_decompress_struct cinfo;
    ReferenceError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpBack;
    err.pub.output_message = Silent;
    err.libraryEmit = err.pub.emit_message;
    // RecordWarning is not installed here, so the library only counts.
    err.warningCodes = nullptr;
    if (setjmp(err.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        result.ok = false;
        result.planes.clear();
        return result;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // The arrays belong to cinfo and go away with it, so the loops below copy them out first.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    result.planes.resize(static_cast<size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        ReferenceCoefficients::Plane& plane = result.planes[static_cast<size_t>(c)];
        // Rounds up to whole sampling units, the size libjpeg gives its arrays: 5 blocks with a
        // factor of 2 become (5 + 1) / 2 * 2 = 6. The planes therefore include the padding blocks.
        const auto round = [](int value, int multiple) {
            return (value + multiple - 1) / multiple * multiple;
        };
        plane.width = round(static_cast<int>(component.width_in_blocks), component.h_samp_factor);
        plane.height = round(static_cast<int>(component.height_in_blocks), component.v_samp_factor);
        plane.coefficients.resize(static_cast<size_t>(plane.width) * plane.height * DCTSIZE2);
        for (int row = 0; row < plane.height; ++row) {
            JBLOCKARRAY blocks =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                 static_cast<JDIMENSION>(row), 1, FALSE);
            // Blocks lie row by row, 64 values each: in a plane 6 blocks wide, row 1, column 2, k
            // 3 lands at (1 * 6 + 2) * 64 + 3 = 515.
            for (int column = 0; column < plane.width; ++column)
                for (int k = 0; k < DCTSIZE2; ++k)
                    plane
                        .coefficients[(static_cast<size_t>(row) * plane.width + column) * DCTSIZE2 +
                                      k] = blocks[0][column][k];
        }
    }
    jpeg_finish_decompress(&cinfo);
    result.warnings = static_cast<int>(err.pub.num_warnings);
    jpeg_destroy_decompress(&cinfo);
    result.ok = true;
    return result;
}
