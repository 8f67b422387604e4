/*
 * Hands the picture to libjpeg to write, with a scan script given by the caller. WriteWithLibjpeg
 * checks the picture, turns the script into libjpeg's scan list and calls Compress, which sets up
 * the compressor, lets jpeg_write_coefficients realise the block arrays, has FillArrays fill them
 * and finishes the file. A library error jumps back into Compress and becomes the reason. The
 * vector and the owning pointer stay in WriteWithLibjpeg, outside the frame that is jumped to.
 */
#include "imaging/progressive/ReferenceWriter.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/progressive/CompressorSetup.h"

#include "imaging/ZigzagOrder.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvane::progressive {

namespace {

// libjpeg's memory destination allocates with malloc, so the buffer has to go back through free
// and not delete.
struct FreeMemory {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Copies the planes (zigzag order) into the compressor's block arrays
// (natural order), the real blocks and the padding the arrays hold.
void FillArrays(jpeg_compress_struct& cinfo, const lossless::CoefficientPicture& picture,
                jvirt_barray_ptr* arrays) {
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const fastdecode::CoefficientPlane& plane = picture.image.planes[static_cast<size_t>(c)];
        // The counts of the compressor, without the rounding up the arrays were requested with;
        // blocks past them keep the zeros asked for in that request.
        const auto rows = static_cast<int>(component.height_in_blocks);
        const auto columns = static_cast<int>(component.width_in_blocks);
        for (int row = 0; row < rows; ++row) {
            JBLOCKARRAY line =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                 static_cast<JDIMENSION>(row), 1, TRUE);
            for (int column = 0; column < columns; ++column) {
                const int16_t* block = plane.Block(row, column);
                // Position 2 in zigzag order, for instance, is the first coefficient of the second
                // row, index 8 in natural order.
                for (int k = 0; k < DCTSIZE2; ++k)
                    line[0][column][kZigzagToNatural[k]] = block[k];
            }
        }
    }
}

// The library's part: the file in a buffer it allocates (freed by the
// caller), or false with its message. Only plain data here, the setjmp's frame.
bool Compress(const lossless::CoefficientPicture& picture, const jpeg_scan_info* scans,
              int scanCount, unsigned char*& buffer, unsigned long& size, std::string& reason) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
    // Comes before the first library call, so that an error in one of them has a place to return
    // to.
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        reason = errors.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    ConfigureCompressor(cinfo, picture);
    // The compressor keeps the pointer and not a copy, so the scans must live until
    // jpeg_finish_compress returns.
    cinfo.scan_info = scans;
    cinfo.num_scans = scanCount;
    // Block arrays of the size jpeg_read_coefficients gives a decompressor.
    for (int c = 0; c < cinfo.num_components; ++c) {
        const fastdecode::FrameComponent& component =
            picture.frame.components[static_cast<size_t>(c)];
        // Up to whole MCUs: 5 blocks at a sampling factor of 2 become 6.
        const auto roundUp = [](int value, int multiple) {
            return static_cast<JDIMENSION>((value + multiple - 1) / multiple * multiple);
        };
        arrays[c] = (*cinfo.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
            roundUp(component.widthInBlocks, component.h),
            roundUp(component.heightInBlocks, component.v), static_cast<JDIMENSION>(component.v));
    }
    // The arrays are realised here and read only by jpeg_finish_compress.
    jpeg_write_coefficients(&cinfo, arrays);
    FillArrays(cinfo, picture, arrays);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool WriteWithLibjpeg(const lossless::CoefficientPicture& picture, const ScanScript& script,
                      std::vector<uint8_t>& out, std::string& reason) {
    if (!CheckPicture(picture, reason)) return false;
    std::vector<jpeg_scan_info> scans(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        const ScanInfo& scanInfo = script[i];
        scans[i].comps_in_scan = scanInfo.componentCount;
        for (int n = 0; n < scanInfo.componentCount; ++n)
            scans[i].component_index[n] = scanInfo.components[static_cast<size_t>(n)];
        scans[i].Ss = scanInfo.ss;
        scans[i].Se = scanInfo.se;
        scans[i].Ah = scanInfo.ah;
        scans[i].Al = scanInfo.al;
    }
    // Null and zero make jpeg_mem_dest allocate a buffer itself.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool compressed =
        Compress(picture, scans.data(), static_cast<int>(scans.size()), buffer, size, reason);
    const std::unique_ptr<unsigned char, FreeMemory> owned(buffer);
    if (!compressed) return false;
    out.assign(buffer, buffer + size);
    return true;
}

}  // namespace korvane::progressive
