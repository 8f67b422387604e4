/*
 * Bridges libjpeg's C callbacks and our C++ code: a fatal error jumps back to a setjmp point,
 * compressed bytes land in a growing vector, and parameters and pixel rows are fed to a
 * compressor. Attach has to come before jpeg_start_compress, which runs the destination's init
 * callback; the library then calls the other two itself, the last one from jpeg_finish_compress.
 * SetEncodingParameters belongs before that start and WriteAllRows after it.
 */
#include "imaging/LibJpegGlue.h"

#include "imaging/LibJpegMessages.h"

#include <new>

namespace korvane::libjpeg {

namespace {

[[noreturn]] void JumpBackOnError(j_common_ptr cinfo) {
    // The cast holds because pub is the first member of ErrorManager, so both share one address;
    // the text is formatted before the jump so that message is filled when setjmp returns 1.
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jumpBack, 1);
}

void DiscardMessage(j_common_ptr) {}

}  // namespace

namespace {

constexpr size_t kDestinationStep = 1 << 16;

// Keeps the first used bytes and offers the library the room behind them. The size grows by 64 KiB
// at first and then doubles: 65536, 131072, 262144. Both fields are set again each time because
// resize may move the storage. Catching bad_alloc here keeps a C++ exception out of the library's
// C frames.
bool GrowDestination(j_compress_ptr cinfo, size_t used) {
    auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
    try {
        self->out->resize(used + (used < kDestinationStep ? kDestinationStep : used));
    } catch (const std::bad_alloc&) {
        return false;
    }
    self->pub.next_output_byte = self->out->data() + used;
    self->pub.free_in_buffer = self->out->size() - used;
    return true;
}

void InitDestination(j_compress_ptr cinfo) {
    if (!GrowDestination(cinfo, 0)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // The whole vector counts as used, whatever free_in_buffer says: libjpeg calls this with a
    // full buffer and expects all of it to be taken.
    if (!GrowDestination(cinfo, self->out->size())) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Until this cut the vector's size includes room that was never written: 65536 bytes with
    // 60000 free end as 5536.
    self->out->resize(self->out->size() - self->pub.free_in_buffer);
}

}  // namespace

// The compressor keeps pointers to this object and, through it, to bytes, so both must outlive the
// compression.
void VectorDestination::Attach(jpeg_compress_struct& cinfo, std::vector<unsigned char>& bytes) {
    bytes.clear();
    out = &bytes;
    pub.init_destination = InitDestination;
    pub.empty_output_buffer = EmptyDestination;
    pub.term_destination = TermDestination;
    cinfo.dest = &pub;
}

void InstallErrorManager(ErrorManager& manager) {
    jpeg_std_error(&manager.pub);
    manager.pub.format_message = FormatMessageInUserLanguage;  // by code, not English text
    manager.pub.error_exit = JumpBackOnError;
    manager.pub.output_message = DiscardMessage;
    manager.message[0] = '\0';
}

ColorSpace FromLibrary(J_COLOR_SPACE space) {
    switch (space) {
        case JCS_GRAYSCALE:
            return ColorSpace::Grayscale;
        case JCS_RGB:
            return ColorSpace::Rgb;
        case JCS_CMYK:
            return ColorSpace::Cmyk;
        default:
            return ColorSpace::Unknown;
    }
}

J_COLOR_SPACE ToLibrary(ColorSpace space) {
    switch (space) {
        case ColorSpace::Grayscale:
            return JCS_GRAYSCALE;
        case ColorSpace::Rgb:
            return JCS_RGB;
        case ColorSpace::Cmyk:
            return JCS_CMYK;
        case ColorSpace::Unknown:
            break;
    }
    return JCS_UNKNOWN;
}

void SetEncodingParameters(jpeg_compress_struct& cinfo, int width, int height, int components,
                           ColorSpace colorSpace, int quality) {
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = ToLibrary(colorSpace);
    // The defaults depend on in_color_space, so the input fields above must be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;  // after set_defaults, which clears it
}

void WriteAllRows(jpeg_compress_struct& cinfo, const unsigned char* first, size_t rowBytes) {
    // The library only reads the rows; several per call save its bookkeeping.
    auto* pixels = const_cast<unsigned char*>(first);
    constexpr int kRowsPerCall = 16;
    JSAMPROW rows[kRowsPerCall];
    // The library advances next_scanline; EmptyDestination never asks it to suspend, so with that
    // destination each call takes all its rows. 40 rows go as 16, 16 and 8.
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION done = cinfo.next_scanline;
        const JDIMENSION left = cinfo.image_height - done;
        const int count = left < kRowsPerCall ? static_cast<int>(left) : kRowsPerCall;
        for (int i = 0; i < count; ++i)
            rows[i] = pixels + (static_cast<size_t>(done) + i) * rowBytes;
        jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
    }
}

}  // namespace korvane::libjpeg
