/*
 * Carries quantised coefficients between libjpeg's virtual block arrays and a CoefficientPicture,
 * in both directions, reordering each block between the library's natural order and the picture's
 * zigzag order. Reading checks the colour space, lets the library take in the file, then copies
 * geometry, tables and blocks. Writing sets the compressor's parameters, fills arrays that the
 * compressor owns and has the library code them. The library reports errors by longjmp, which the
 * small functions that set a jump point turn into a false return.
 */
#include "imaging/lossless/LibraryCoefficients.h"

#include "imaging/ZigzagOrder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace korvane::lossless {

namespace {

// Rounds up by adding b - 1 before the division: 100 pixels in MCUs of 16 give 115 / 16 = 7, while
// 96 give 111 / 16 = 6. Holds for a >= 0 and b > 0.
int CeilDiv(long long a, long long b) {
    return static_cast<int>((a + b - 1) / b);
}

// The frame as the fast decoder's parser describes it, from the library's
// header: planes of whole MCUs of the frame.
fastdecode::Frame FrameOf(const jpeg_decompress_struct& cinfo) {
    fastdecode::Frame frame;
    frame.width = static_cast<int>(cinfo.image_width);
    frame.height = static_cast<int>(cinfo.image_height);
    frame.progressive = cinfo.progressive_mode != 0;
    frame.maxH = cinfo.max_h_samp_factor;
    frame.maxV = cinfo.max_v_samp_factor;
    frame.mcusWide = CeilDiv(frame.width, 8LL * frame.maxH);
    frame.mcusHigh = CeilDiv(frame.height, 8LL * frame.maxV);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        fastdecode::FrameComponent component;
        component.id = info.component_id;
        component.h = info.h_samp_factor;
        component.v = info.v_samp_factor;
        component.quantTable = info.quant_tbl_no;
        component.widthInBlocks = static_cast<int>(info.width_in_blocks);
        component.heightInBlocks = static_cast<int>(info.height_in_blocks);
        // The plane can be larger than the component's real blocks: with a width of 100 and h =
        // maxH = 2 there are 7 MCUs, so the plane is 14 blocks wide where widthInBlocks is 13.
        component.planeWidth = frame.mcusWide * component.h;
        component.planeHeight = frame.mcusHigh * component.v;
        frame.components.push_back(component);
    }
    return frame;
}

// Between setjmp and the library calls only plain data lives.
bool ReadArrays(jpeg_decompress_struct& cinfo, DecodeGuard& guard, jvirt_barray_ptr*& arrays) {
    // A library error lands here a second time with a nonzero value. On success the arrays belong
    // to cinfo's memory manager, so they must be copied before cinfo is finished, aborted or
    // destroyed.
    if (setjmp(guard.jumpBack)) return false;
    arrays = jpeg_read_coefficients(&cinfo);
    return arrays != nullptr;
}

bool CopyRows(jpeg_decompress_struct& cinfo, DecodeGuard& guard, jvirt_barray_ptr array,
              int component, fastdecode::CoefficientPlane& plane) {
    // The jump point is set afresh, because the one from ReadArrays died when that function
    // returned, and access_virt_barray can fail too.
    if (setjmp(guard.jumpBack)) return false;
    const jpeg_component_info& info = cinfo.comp_info[component];
    // Only the component's real blocks are copied; the plane's padding up to whole MCUs is not
    // written here.
    const int rows = std::min<int>(plane.Height(), static_cast<int>(info.height_in_blocks));
    const int columns = std::min<int>(plane.Width(), static_cast<int>(info.width_in_blocks));
    for (int row = 0; row < rows; ++row) {
        // One row is asked for at a time, read-only. The pointer holds only until the next access,
        // as the memory manager may move rows in and out of its buffer; blocks[0] is the row asked
        // for.
        JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&cinfo), array, static_cast<JDIMENSION>(row), 1, FALSE);
        for (int column = 0; column < columns; ++column) {
            int16_t* out = plane.Block(row, column);
            const JCOEF* in = blocks[0][column];
            // The library keeps a block in natural (row by row) order; position 2 of the zigzag,
            // for example, takes natural index 8, the first coefficient of the second row.
            for (int k = 0; k < 64; ++k)
                out[k] = in[kZigzagToNatural[k]];
        }
    }
    return true;
}

// A plain array, so that a longjmp past it skips no destructor.
struct Arrays {
    jvirt_barray_ptr planes[fastdecode::kMaxComponents] = {};
};

}  // namespace

J_COLOR_SPACE LibraryColorSpace(CodedColorSpace space) {
    switch (space) {
        case CodedColorSpace::Grayscale:
            return JCS_GRAYSCALE;
        case CodedColorSpace::YCbCr:
            return JCS_YCbCr;
        case CodedColorSpace::Rgb:
            return JCS_RGB;
        case CodedColorSpace::Cmyk:
            return JCS_CMYK;
        case CodedColorSpace::Ycck:
            return JCS_YCCK;
    }
    return JCS_UNKNOWN;
}

// The order matters: jpeg_set_defaults and jpeg_set_colorspace fill in component ids, sampling
// factors and table numbers of their own, so the picture's values have to be stored after both.
void SetCoefficientParameters(jpeg_compress_struct& cinfo, const CoefficientPicture& picture,
                              LibraryScans scans) {
    const fastdecode::Frame& frame = picture.frame;
    const J_COLOR_SPACE space = LibraryColorSpace(picture.colorSpace);
    cinfo.image_width = static_cast<JDIMENSION>(frame.width);
    cinfo.image_height = static_cast<JDIMENSION>(frame.height);
    cinfo.input_components = static_cast<int>(frame.components.size());
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // The defaults choose a coded colour space from the input one, and would turn RGB into YCbCr.
    // Naming the space again keeps the components as they were coded.
    jpeg_set_colorspace(&cinfo, space);
    // The colour space fixes the library's component count. A Grayscale picture with three
    // components would meet 1 against 3 and leave through the error manager before comp_info is
    // filled below.
    if (cinfo.num_components != static_cast<int>(frame.components.size()))
        ERREXIT1(&cinfo, JERR_COMPONENT_COUNT, static_cast<int>(frame.components.size()));
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        // A slot the picture does not define keeps whatever the defaults put there.
        if (!picture.quantTables[t].defined) continue;
        // The defaults allocate only some of the slots; the others are still null.
        if (!cinfo.quant_tbl_ptrs[t])
            cinfo.quant_tbl_ptrs[t] =
                jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&cinfo));
        // Both sides hold table values in natural order, so they are copied index for index,
        // unlike the coefficients.
        for (int k = 0; k < DCTSIZE2; ++k)
            cinfo.quant_tbl_ptrs[t]->quantval[k] = picture.quantTables[t].values[k];
        // A table marked as sent would be left out of the file.
        cinfo.quant_tbl_ptrs[t]->sent_table = FALSE;
    }
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = frame.components[c];
        jpeg_component_info& info = cinfo.comp_info[c];
        info.component_id = component.id;
        info.h_samp_factor = component.h;
        info.v_samp_factor = component.v;
        info.quant_tbl_no = component.quantTable;
    }
    cinfo.optimize_coding = TRUE;
    // Comes last because the script is built from the component count and colour space set above.
    if (scans == LibraryScans::SimpleProgression) jpeg_simple_progression(&cinfo);
}

namespace {

// The compressor's parameters for the picture and its arrays filled with its
// blocks; may leave through the error manager's jump.
void Compress(jpeg_compress_struct& cinfo, const CoefficientPicture& picture, LibraryScans scans,
              Arrays& arrays) {
    const fastdecode::Frame& frame = picture.frame;
    SetCoefficientParameters(cinfo, picture, scans);

    // The arrays as jpeg_read_coefficients would hand them over: whole MCUs
    // of each component's own blocks.
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = frame.components[c];
        // Rounds up to a multiple of the sampling factor: 5 blocks with h = 2 give (5 + 1) / 2 * 2
        // = 6.
        const auto width = static_cast<JDIMENSION>((component.widthInBlocks + component.h - 1) /
                                                   component.h * component.h);
        const auto height = static_cast<JDIMENSION>((component.heightInBlocks + component.v - 1) /
                                                    component.v * component.v);
        // The first TRUE asks for zeroed memory, so padding blocks that are not filled below stay
        // zero. The last argument lets the library reach a whole MCU row of the component, v block
        // rows, in one access.
        arrays.planes[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                             JPOOL_IMAGE, TRUE, width, height,
                                                             static_cast<JDIMENSION>(component.v));
    }
    (*cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&cinfo));
    // Needs its own loop: the arrays can be accessed only once realize_virt_arrays has given
    // memory to all that were requested.
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = frame.components[c];
        const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        const int rows = std::min(component.heightInBlocks, plane.Height());
        const int columns = std::min(component.widthInBlocks, plane.Width());
        for (int row = 0; row < rows; ++row) {
            JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays.planes[c],
                static_cast<JDIMENSION>(row), 1, TRUE);
            for (int column = 0; column < columns; ++column) {
                const int16_t* in = plane.Block(row, column);
                JCOEF* out = blocks[0][column];
                // The inverse of the reordering in CopyRows.
                for (int k = 0; k < 64; ++k)
                    out[kZigzagToNatural[k]] = in[k];
            }
        }
    }
    // This call only takes the arrays and starts the file; the blocks are coded in
    // jpeg_finish_compress, so the arrays must be filled and alive until then.
    jpeg_write_coefficients(&cinfo, arrays.planes);
    jpeg_finish_compress(&cinfo);
}

// The objects with destructors, such as the output vector, belong to the caller, so a jump back to
// this function leaves them intact to be destroyed normally.
bool CompressGuarded(jpeg_compress_struct& cinfo, libjpeg::ErrorManager& errors,
                     libjpeg::VectorDestination& destination, std::vector<uint8_t>& out,
                     const CoefficientPicture& picture, LibraryScans scans) {
    if (setjmp(errors.jumpBack)) return false;
    jpeg_create_compress(&cinfo);
    // Attached after creation, because jpeg_create_compress clears the struct and would wipe the
    // destination.
    destination.Attach(cinfo, out);
    Arrays arrays;
    Compress(cinfo, picture, scans, arrays);
    return true;
}

}  // namespace

// Looks at the space the file is coded in, not the one a decoder would output. When it returns
// false, space is left unchanged.
bool CodedColorSpaceOf(const jpeg_decompress_struct& cinfo, CodedColorSpace& space) {
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            space = CodedColorSpace::Grayscale;
            return true;
        case JCS_YCbCr:
            space = CodedColorSpace::YCbCr;
            return true;
        case JCS_RGB:
            space = CodedColorSpace::Rgb;
            return true;
        case JCS_CMYK:
            space = CodedColorSpace::Cmyk;
            return true;
        case JCS_YCCK:
            space = CodedColorSpace::Ycck;
            return true;
        default:
            return false;
    }
}

bool ReadLibraryCoefficients(jpeg_decompress_struct& cinfo, DecodeGuard& guard,
                             CoefficientPicture& picture) {
    // Checked before any coefficient is read, so an unsupported picture costs no decoding.
    if (!CodedColorSpaceOf(cinfo, picture.colorSpace)) {
        std::strcpy(guard.reason, "the colour space of the picture cannot be written again");
        guard.fault = DecodeFault::Unsupported;
        return false;
    }
    jvirt_barray_ptr* arrays = nullptr;
    if (!ReadArrays(cinfo, guard, arrays)) return false;
    // From here the caller's picture is overwritten in place, so after a later failure it may hold
    // the new frame and tables without all of its blocks.
    picture.frame = FrameOf(cinfo);
    // Read after ReadArrays, which runs through the whole file, as quantisation tables may also
    // stand between scans. Resetting each slot first keeps a table of an earlier picture from
    // surviving in one the file leaves empty.
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        picture.quantTables[t] = fastdecode::QuantTable{};
        if (!cinfo.quant_tbl_ptrs[t]) continue;
        for (int k = 0; k < DCTSIZE2; ++k)
            picture.quantTables[t].values[k] = cinfo.quant_tbl_ptrs[t]->quantval[k];
        picture.quantTables[t].defined = true;
    }
    picture.image.planes.clear();
    try {
        picture.image.planes.resize(picture.frame.components.size());
    } catch (const std::bad_alloc&) {
        picture.image.planes.clear();
    }
    for (size_t c = 0; c < picture.frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = picture.frame.components[c];
        fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        if (picture.image.planes.size() != picture.frame.components.size() ||
            !plane.Allocate(component.planeWidth, component.planeHeight)) {
            std::strcpy(guard.reason, "not enough memory for the coefficients");
            guard.outOfMemory = true;
            guard.fault = DecodeFault::OutOfMemory;
            return false;
        }
        if (!CopyRows(cinfo, guard, arrays[c], static_cast<int>(c), plane)) return false;
    }
    return true;
}

bool WriteLibraryCoefficients(const CoefficientPicture& picture, LibraryScans scans,
                              std::vector<uint8_t>& out, std::string& reason) {
    // Compress indexes the planes by component, so the two counts must match.
    if (picture.image.planes.size() != picture.frame.components.size()) {
        reason = "the picture has no coefficients";
        return false;
    }
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    cinfo.mem = nullptr;  // what jpeg_destroy_compress looks at, should create fail
    libjpeg::VectorDestination destination{};
    std::vector<uint8_t> bytes;
    const bool done = CompressGuarded(cinfo, errors, destination, bytes, picture, scans);
    // Runs on success and failure alike and frees the compressor's tables and arrays. The error
    // message lives in errors, not in cinfo, so it can still be read afterwards.
    jpeg_destroy_compress(&cinfo);
    if (!done) {
        reason = errors.message;
        return false;
    }
    // The caller's vector is replaced only by a complete file; on failure it keeps its contents.
    out = std::move(bytes);
    return true;
}

}  // namespace korvane::lossless
