#include "imaging/progressive/ProgressiveEncode.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/progressive/BandedWriter.h"
#include "imaging/progressive/CompressorSetup.h"
#include "imaging/progressive/ReferenceWriter.h"
#include "imaging/progressive/ScriptSearch.h"

#include <new>

namespace korvane::progressive {

namespace {

// Calls use(cinfo, Huffman table of each component) on a compressor set up
// for the picture (never started: its fields are the markers') and returns
// what it returns; false when the library fails or memory runs short. Only
// plain data may live in use's frame: a library error leaves it through
// longjmp.
template <typename Use>
bool WithCompressor(const lossless::CoefficientPicture& picture, Use&& use) {
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    ConfigureCompressor(cinfo, picture);
    bool done = false;
    try {
        done = use(static_cast<const jpeg_compress_struct&>(cinfo), HuffmanTableOfComponent(cinfo));
    } catch (const std::bad_alloc&) {
        // libjpeg tries, and says why it fails
    }
    jpeg_destroy_compress(&cinfo);
    return done;
}

}  // namespace

bool EncodeProgressive(const lossless::CoefficientPicture& picture,
                       const ProgressiveOptions& options, std::vector<uint8_t>& out,
                       std::string& reason) {
    if (!CheckPicture(picture, reason)) return false;
    ScanScript script;
    std::vector<uint8_t> encoded;
    CoefficientMasks masks;
    const bool written =
        WithCompressor(picture, [&](const jpeg_compress_struct& cinfo, const auto& tables) {
            if (!masks.Build(picture, options.parallel) ||
                !ChooseScript(picture, masks, tables, options.parallel, script))
                return false;
            return options.fastPath &&
                   WriteBanded(picture, masks, script, cinfo, tables, options.parallel, encoded);
        });
    if (written) {
        out = std::move(encoded);
        return true;
    }
    // What the banded encoder declined, libjpeg writes: the script chosen,
    // or for a picture the search could not count (a coefficient out of
    // range) libjpeg's own, and libjpeg's reason when it refuses too.
    if (script.empty()) script = DefaultScript(picture);
    return WriteWithLibjpeg(picture, script, out, reason);
}

}  // namespace korvane::progressive
