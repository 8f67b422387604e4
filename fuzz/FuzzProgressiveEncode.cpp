// The progressive writer on arbitrary coefficients, against libjpeg: when
// the search finds a script the banded encoder writes it (it never needs
// its fallback) byte for byte as libjpeg's jpeg_write_coefficients does,
// and libjpeg reads the result back to the same coefficients; when it finds
// none, the entry point fails with a reason.
//
// Input: width and height (two little-endian 16-bit values, taken modulo
// 96, plus one), a byte for the colour space (modulo 5) and the first
// component's sampling (bits 4-5: h - 1, bits 6-7: v - 1), a byte whose low
// four bits are the magnitude's shift and whose high four bits the zero
// threshold, then the coefficients (one byte each, signed, shifted; those
// under the threshold zero), repeated to fill every block.
#include "imaging/progressive/BandedWriter.h"
#include "imaging/progressive/CompressorSetup.h"
#include "imaging/progressive/ProgressiveEncode.h"
#include "imaging/progressive/ReferenceWriter.h"
#include "imaging/progressive/ScriptSearch.h"
#include "tests/support/CoefficientPictureReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvane;

namespace {

lossless::CoefficientPicture MakePicture(const uint8_t* data, size_t size) {
    lossless::CoefficientPicture picture;
    const int width = 1 + (data[0] | data[1] << 8) % 96;
    const int height = 1 + (data[2] | data[3] << 8) % 96;
    constexpr lossless::CodedColorSpace kSpaces[] = {
        lossless::CodedColorSpace::Grayscale, lossless::CodedColorSpace::YCbCr,
        lossless::CodedColorSpace::Rgb, lossless::CodedColorSpace::Cmyk,
        lossless::CodedColorSpace::Ycck};
    picture.colorSpace = kSpaces[(data[4] & 15) % 5];
    const int components = picture.colorSpace == lossless::CodedColorSpace::Grayscale ? 1
                           : picture.colorSpace == lossless::CodedColorSpace::YCbCr ||
                                   picture.colorSpace == lossless::CodedColorSpace::Rgb
                               ? 3
                               : 4;
    const int h0 = 1 + ((data[4] >> 4) & 3), v0 = 1 + ((data[4] >> 6) & 3);
    const int shift = data[5] & 15, threshold = data[5] >> 4;
    fastdecode::Frame& frame = picture.frame;
    frame.width = width;
    frame.height = height;
    frame.progressive = true;
    frame.maxH = h0;
    frame.maxV = v0;
    frame.mcusWide = (width + 8 * h0 - 1) / (8 * h0);
    frame.mcusHigh = (height + 8 * v0 - 1) / (8 * v0);
    for (int c = 0; c < components; ++c) {
        fastdecode::FrameComponent component;
        component.id = c + 1;
        component.h = c == 0 ? h0 : 1;
        component.v = c == 0 ? v0 : 1;
        component.quantTable = c == 0 ? 0 : 1;
        component.widthInBlocks = (width * component.h + 8 * h0 - 1) / (8 * h0);
        component.heightInBlocks = (height * component.v + 8 * v0 - 1) / (8 * v0);
        component.planeWidth = frame.mcusWide * component.h;
        component.planeHeight = frame.mcusHigh * component.v;
        frame.components.push_back(component);
    }
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 64; ++k)
            picture.quantTables[static_cast<size_t>(t)].values[static_cast<size_t>(k)] =
                static_cast<uint16_t>(1 + k * (t + 1) + shift * 40);
        picture.quantTables[static_cast<size_t>(t)].defined = true;
    }
    const uint8_t* values = data + 6;
    const size_t count = size - 6;
    size_t at = 0;
    picture.image.planes.resize(frame.components.size());
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = frame.components[c];
        fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        if (!plane.Allocate(component.planeWidth, component.planeHeight)) std::abort();
        for (int row = 0; row < component.heightInBlocks; ++row)
            for (int column = 0; column < component.widthInBlocks; ++column) {
                int16_t* block = plane.Block(row, column);
                for (int k = 0; k < 64 && count > 0; ++k, ++at) {
                    const int value = static_cast<int8_t>(values[at % count]);
                    block[k] = static_cast<int16_t>(
                        std::abs(value) < threshold * 8 ? 0 : value * (1 << shift));
                }
            }
    }
    return picture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 6;
    if (size < kHeader) return 0;
    const lossless::CoefficientPicture picture = MakePicture(data, size);
    const bool parallel = (size & 1) != 0;  // one thread and several

    // The banded encoder itself on the chosen script, against libjpeg's.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    progressive::ConfigureCompressor(cinfo, picture);
    const auto tables = progressive::HuffmanTableOfComponent(cinfo);
    progressive::CoefficientMasks masks;
    progressive::ScanScript script;
    std::vector<progressive::Tally> tallies;
    std::vector<uint8_t> encoded, expected;
    std::string reason;
    if (!masks.Build(picture, parallel)) std::abort();
    const bool chosen =
        progressive::ChooseScript(picture, masks, tables, parallel, script, tallies);
    const bool written = chosen && progressive::WriteBanded(picture, masks, script, tallies, cinfo,
                                                            tables, parallel, encoded);
    jpeg_destroy_compress(&cinfo);
    if (chosen != written) std::abort();
    if (!chosen) {
        // Nothing codes the coefficients: the entry point says why.
        if (progressive::EncodeProgressive(picture, {}, encoded, reason) || reason.empty())
            std::abort();
        return 0;
    }
    if (!progressive::WriteWithLibjpeg(picture, script, expected, reason)) std::abort();
    if (encoded != expected) std::abort();

    lossless::CoefficientPicture back;
    if (!ReadCoefficientPicture(encoded.data(), encoded.size(), back)) std::abort();
    for (size_t c = 0; c < picture.frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = picture.frame.components[c];
        for (int row = 0; row < component.heightInBlocks; ++row)
            for (int column = 0; column < component.widthInBlocks; ++column)
                if (!std::equal(picture.image.planes[c].Block(row, column),
                                picture.image.planes[c].Block(row, column) + 64,
                                back.image.planes[c].Block(row, column)))
                    std::abort();
    }
    return 0;
}
