#include "tests/support/CoefficientPictureReader.h"

#include "imaging/ZigzagOrder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

using namespace korvane;

namespace {

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jumpBack, 1);
}

void Quiet(j_common_ptr) {}

lossless::CodedColorSpace CodedSpace(J_COLOR_SPACE space, bool& known) {
    known = true;
    switch (space) {
        case JCS_GRAYSCALE:
            return lossless::CodedColorSpace::Grayscale;
        case JCS_YCbCr:
            return lossless::CodedColorSpace::YCbCr;
        case JCS_RGB:
            return lossless::CodedColorSpace::Rgb;
        case JCS_CMYK:
            return lossless::CodedColorSpace::Cmyk;
        case JCS_YCCK:
            return lossless::CodedColorSpace::Ycck;
        default:
            known = false;
            return lossless::CodedColorSpace::YCbCr;
    }
}

// Everything but the planes' contents; plain data in the setjmp frame.
bool Describe(jpeg_decompress_struct& cinfo, lossless::CoefficientPicture& picture) {
    bool known = false;
    picture.colorSpace = CodedSpace(cinfo.jpeg_color_space, known);
    if (!known || cinfo.data_precision != 8 || cinfo.num_components > fastdecode::kMaxComponents)
        return false;
    fastdecode::Frame& frame = picture.frame;
    frame.width = static_cast<int>(cinfo.image_width);
    frame.height = static_cast<int>(cinfo.image_height);
    frame.progressive = cinfo.progressive_mode != 0;
    frame.maxH = cinfo.max_h_samp_factor;
    frame.maxV = cinfo.max_v_samp_factor;
    frame.mcusWide = static_cast<int>((cinfo.image_width + 8 * frame.maxH - 1) / (8 * frame.maxH));
    frame.mcusHigh = static_cast<int>((cinfo.image_height + 8 * frame.maxV - 1) / (8 * frame.maxV));
    frame.components.resize(static_cast<size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        fastdecode::FrameComponent& component = frame.components[static_cast<size_t>(c)];
        component.id = info.component_id;
        component.h = info.h_samp_factor;
        component.v = info.v_samp_factor;
        component.quantTable = info.quant_tbl_no;
        component.widthInBlocks = static_cast<int>(info.width_in_blocks);
        component.heightInBlocks = static_cast<int>(info.height_in_blocks);
        component.planeWidth = frame.mcusWide * info.h_samp_factor;
        component.planeHeight = frame.mcusHigh * info.v_samp_factor;
        const JQUANT_TBL* table = info.quant_table;
        if (table == nullptr) return false;
        fastdecode::QuantTable& quant = picture.quantTables[static_cast<size_t>(info.quant_tbl_no)];
        for (int k = 0; k < DCTSIZE2; ++k)
            quant.values[static_cast<size_t>(k)] = table->quantval[k];
        quant.defined = true;
    }
    return true;
}

}  // namespace

bool ReadCoefficientPicture(const uint8_t* data, size_t size,
                            lossless::CoefficientPicture& picture) {
    picture = lossless::CoefficientPicture{};
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = JumpBack;
    errors.pub.output_message = Quiet;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    bool ok = errors.pub.num_warnings == 0 && Describe(cinfo, picture);
    picture.image.planes.resize(picture.frame.components.size());
    for (size_t c = 0; ok && c < picture.frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = picture.frame.components[c];
        fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        if (!plane.Allocate(component.planeWidth, component.planeHeight)) {
            ok = false;
            break;
        }
        const jpeg_component_info& info = cinfo.comp_info[c];
        const auto rows = static_cast<int>(info.height_in_blocks);
        const auto columns = static_cast<int>(info.width_in_blocks);
        for (int row = 0; row < rows && row < plane.Height(); ++row) {
            JBLOCKARRAY line =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                 static_cast<JDIMENSION>(row), 1, FALSE);
            for (int column = 0; column < columns && column < plane.Width(); ++column) {
                int16_t* block = plane.Block(row, column);
                for (int k = 0; k < DCTSIZE2; ++k)
                    block[k] = line[0][column][kZigzagToNatural[k]];
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}
