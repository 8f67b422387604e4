/*
 * Validates a coefficient picture and carries its parameters into libjpeg's compressor.
 * CheckPicture comes first, because ConfigureCompressor indexes and casts the picture's fields
 * without testing them again. HuffmanTableOfComponent then reads back the table numbers that
 * libjpeg's colour space setup assigned, so it needs a configured compressor.
 */
#include "imaging/progressive/CompressorSetup.h"

#include "imaging/lossless/LibraryCoefficients.h"

#include <algorithm>
#include "i18n/Messages.h"

namespace korvane::progressive {

namespace {

using lossless::CodedColorSpace;

int ComponentsOf(CodedColorSpace space) {
    switch (space) {
        case CodedColorSpace::Grayscale:
            return 1;
        case CodedColorSpace::YCbCr:
        case CodedColorSpace::Rgb:
            return 3;
        case CodedColorSpace::Cmyk:
        case CodedColorSpace::Ycck:
            return 4;
    }
    return 0;
}

// Rounds up for a nonnegative a and a positive b: 17 over 8 gives 24 / 8 = 3. The 64-bit type
// leaves room for a dimension times a sampling factor.
long long CeilDiv(long long a, long long b) {
    return (a + b - 1) / b;
}

// Recomputes the frame's derived sizes from its dimensions and sampling factors and demands exact
// agreement, since later loops take their block bounds from these fields.
bool FrameMatchesPlanes(const lossless::CoefficientPicture& picture) {
    const fastdecode::Frame& frame = picture.frame;
    if (frame.width <= 0 || frame.height <= 0 || frame.width > JPEG_MAX_DIMENSION ||
        frame.height > JPEG_MAX_DIMENSION)
        return false;
    if (picture.image.planes.size() != frame.components.size()) return false;
    int maxH = 1, maxV = 1;
    for (const fastdecode::FrameComponent& component : frame.components) {
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) return false;
        maxH = std::max(maxH, component.h);
        maxV = std::max(maxV, component.v);
    }
    if (maxH != frame.maxH || maxV != frame.maxV) return false;
    if (frame.mcusWide != CeilDiv(frame.width, 8LL * maxH) ||
        frame.mcusHigh != CeilDiv(frame.height, 8LL * maxV))
        return false;
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const fastdecode::FrameComponent& component = frame.components[c];
        const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        // These are real blocks, without the padding that fills the last MCU. With width 17 and
        // maxH 2, a component with h = 2 has ceil(34 / 16) = 3 blocks, though its two MCUs span
        // four.
        if (component.widthInBlocks != CeilDiv(1LL * frame.width * component.h, 8LL * maxH) ||
            component.heightInBlocks != CeilDiv(1LL * frame.height * component.v, 8LL * maxV))
            return false;
        // A plane may be larger than the real blocks, for instance to hold padding, but never
        // smaller.
        if (plane.Width() < component.widthInBlocks || plane.Height() < component.heightInBlocks)
            return false;
        // The range test must stay first: it guards the index into the quantisation tables.
        if (component.quantTable < 0 || component.quantTable > 3 ||
            !picture.quantTables[static_cast<size_t>(component.quantTable)].defined)
            return false;
        if (component.id < 0 || component.id > 255) return false;
    }
    return true;
}

}  // namespace

bool CheckPicture(const lossless::CoefficientPicture& picture, std::string& reason) {
    const int components = static_cast<int>(picture.frame.components.size());
    if (components != ComponentsOf(picture.colorSpace)) {
        reason = Tr("진행형으로 쓸 수 없습니다: 색 공간과 성분 수가 맞지 않습니다");
        return false;
    }
    if (!FrameMatchesPlanes(picture)) {
        reason = Tr("진행형으로 쓸 수 없습니다: 프레임이 계수 평면과 맞지 않습니다");
        return false;
    }
    return true;
}

void ConfigureCompressor(jpeg_compress_struct& cinfo, const lossless::CoefficientPicture& picture) {
    const fastdecode::Frame& frame = picture.frame;
    const J_COLOR_SPACE space = lossless::LibraryColorSpace(picture.colorSpace);
    cinfo.image_width = static_cast<JDIMENSION>(frame.width);
    cinfo.image_height = static_cast<JDIMENSION>(frame.height);
    cinfo.input_components = static_cast<int>(frame.components.size());
    cinfo.in_color_space = space;
    // Reads in_color_space, so that is set before it. Its default for RGB input is a YCbCr file,
    // which would mislabel coefficients already in RGB; the explicit jpeg_set_colorspace call
    // after it keeps the picture's own space.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        const fastdecode::QuantTable& table = picture.quantTables[static_cast<size_t>(t)];
        if (!table.defined) continue;
        if (cinfo.quant_tbl_ptrs[t] == nullptr)
            cinfo.quant_tbl_ptrs[t] =
                jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&cinfo));
        for (int k = 0; k < DCTSIZE2; ++k)
            cinfo.quant_tbl_ptrs[t]->quantval[k] = table.values[static_cast<size_t>(k)];
        // A table marked as sent would be left out of the written DQT segments.
        cinfo.quant_tbl_ptrs[t]->sent_table = FALSE;
    }
    // Has to follow jpeg_set_colorspace, which fills comp_info with its own ids, sampling factors
    // and table numbers.
    for (size_t c = 0; c < frame.components.size(); ++c) {
        jpeg_component_info& component = cinfo.comp_info[c];
        component.component_id = frame.components[c].id;
        component.h_samp_factor = frame.components[c].h;
        component.v_samp_factor = frame.components[c].v;
        component.quant_tbl_no = frame.components[c].quantTable;
    }
    cinfo.optimize_coding = TRUE;
}

// Entries past the component count stay 0. For YCbCr, libjpeg's setup gives 0, 1, 1.
std::array<int, fastdecode::kMaxComponents> HuffmanTableOfComponent(
    const jpeg_compress_struct& cinfo) {
    std::array<int, fastdecode::kMaxComponents> tables{};
    for (int c = 0; c < cinfo.num_components && c < fastdecode::kMaxComponents; ++c)
        tables[static_cast<size_t>(c)] = cinfo.comp_info[c].dc_tbl_no;
    return tables;
}

}  // namespace korvane::progressive
