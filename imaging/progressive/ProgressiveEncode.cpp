#include "imaging/progressive/ProgressiveEncode.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/progressive/BandedWriter.h"
#include "imaging/progressive/CompressorSetup.h"
#include "imaging/progressive/ReferenceWriter.h"
#include "imaging/progressive/ScriptSearch.h"

namespace korvane::progressive {

namespace {

// Calls use(cinfo, Huffman table of each component) on a compressor set up
// for the picture (never started: its fields are the markers'); false when
// the library fails or memory runs short.
template <typename Use>
bool WithCompressor(const lossless::CoefficientPicture& picture, Use&& use) {
    return libjpeg::WithCompressor([&](jpeg_compress_struct& cinfo) {
        ConfigureCompressor(cinfo, picture);
        return use(static_cast<const jpeg_compress_struct&>(cinfo), HuffmanTableOfComponent(cinfo));
    });
}

}  // namespace

bool EncodeProgressive(const lossless::CoefficientPicture& picture,
                       const ProgressiveOptions& options, std::vector<uint8_t>& out,
                       std::string& reason) {
    if (!CheckPicture(picture, reason)) return false;
    ScanScript script;
    std::vector<Tally> tallies;
    std::vector<uint8_t> encoded;
    CoefficientMasks masks;
    const bool written =
        WithCompressor(picture, [&](const jpeg_compress_struct& cinfo, const auto& tables) {
            if (!masks.Build(picture, options.parallel) ||
                !ChooseScript(picture, masks, tables, options.parallel, script, tallies))
                return false;
            return options.fastPath && WriteBanded(picture, masks, script, tallies, cinfo, tables,
                                                   options.parallel, encoded);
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
