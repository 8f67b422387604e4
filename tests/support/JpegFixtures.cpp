/*
 * Makes JPEG files for tests, decodes them with libjpeg and takes their marker structure apart
 * without it. A recipe goes through MakeJpeg, which draws its own pixels when none are given, and
 * the result can be handed to DecodeJpeg for pixels or to ParseJpegStructure for tables, sampling
 * and scans. Pictures and noise depend only on their arguments, so a seed gives the same bytes
 * again. Encoding failures throw, while the two readers report through their results.
 */
#include "tests/support/JpegFixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// The libjpeg part must stay the first member: the error exit gets a pointer to it and casts that
// back to the whole struct.
struct FixtureError {
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
};

// libjpeg requires that its error exit does not return, so this jumps to the setjmp of the
// function that owns the struct.
[[noreturn]] void FixtureErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<FixtureError*>(cinfo->err)->jumpBack, 1);
}
void FixtureSilent(j_common_ptr) {}

// The standard Huffman tables of the JPEG standard (Annex K.3): counts by
// code length, then the symbols.
const unsigned char kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const unsigned char kDcChromBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const unsigned char kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const unsigned char kAcChromBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

// Compares only the 16 counts, not the symbols or the table class, and needs 16 readable bytes.
bool IsStandardTable(const unsigned char* bits) {
    for (const unsigned char* standard : {kDcLumBits, kDcChromBits, kAcLumBits, kAcChromBits})
        if (std::memcmp(bits, standard, 16) == 0) return true;
    return false;
}

}  // namespace

// Bits 16 to 23 of the generator's state are taken because its low bits repeat after short
// periods. With seed 0 the first state is 12345, which gives a first byte of 0.
Bytes MakeNoise(size_t size, unsigned seed) {
    Bytes bytes(size);
    unsigned state = seed;
    for (unsigned char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

// Interleaved rows of two crossing gradients with noise of -8 to 8 on top. The two weights add up
// to components + 1, so the base stays within 0 to 255. With three components the top right corner
// has bases 63, 127 and 191, and the bottom right has 255 in each. The max calls keep a picture
// one pixel wide or high from dividing by zero.
Bytes MakePattern(int width, int height, int components, unsigned seed) {
    Bytes pixels(static_cast<size_t>(width) * height * components);
    unsigned state = seed * 2654435761u + 12345u;
    size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                state = state * 1103515245u + 12345u;
                const int noise = static_cast<int>((state >> 16) % 17) - 8;
                const int base = (x * 255 / std::max(1, width - 1) * (c + 1) +
                                  y * 255 / std::max(1, height - 1) * (components - c)) /
                                 (components + 1);
                pixels[i++] = static_cast<unsigned char>(std::clamp(base + noise, 0, 255));
            }
    return pixels;
}

// Pixels that are given must hold width * height * components bytes, interleaved and without row
// padding.
Bytes MakeJpeg(const JpegRecipe& recipe, const Bytes& givenPixels) {
    const Bytes pixels = givenPixels.empty() ? MakePattern(recipe.width, recipe.height,
                                                           recipe.components, recipe.seed)
                                             : givenPixels;
    jpeg_compress_struct cinfo;
    FixtureError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = FixtureErrorExit;
    err.pub.output_message = FixtureSilent;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("fixture encoding failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.inSpace;
    jpeg_set_defaults(&cinfo);
    // Comes after jpeg_set_defaults, which picks a file colour space itself, and before the
    // sampling below, since jpeg_set_colorspace resets the sampling factors.
    if (recipe.fileSpace != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, recipe.fileSpace);
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    // Values of 288 to 319 do not fit in a byte, so the table is written with 16-bit entries. This
    // has to follow jpeg_set_quality, which refills the tables and, with TRUE, caps them at 255.
    if (recipe.wideQuantTable)
        for (int k = 32; k < DCTSIZE2; ++k)
            cinfo.quant_tbl_ptrs[0]->quantval[k] = static_cast<UINT16>(256 + k);
    if (recipe.hSampling > 0) {
        cinfo.comp_info[0].h_samp_factor = recipe.hSampling;
        cinfo.comp_info[0].v_samp_factor = recipe.vSampling;
        // In YCCK the black component is sampled like the luma one, so both must change together.
        if (cinfo.jpeg_color_space == JCS_YCCK) {
            cinfo.comp_info[3].h_samp_factor = recipe.hSampling;
            cinfo.comp_info[3].v_samp_factor = recipe.vSampling;
        }
    }
    cinfo.optimize_coding = recipe.optimize ? TRUE : FALSE;
    // The scan choices are applied in rising precedence: this script, then one scan per component,
    // then the recipe's own list, each replacing the one before.
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    static jpeg_scan_info scans[MAX_COMPONENTS];
    if (recipe.oneScanPerComponent) {
        for (int c = 0; c < recipe.components; ++c) {
            scans[c] = jpeg_scan_info{};
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            // A range of 0 to 63 with no successive approximation makes each scan a complete
            // sequential one, so the components are stored one after another.
            scans[c].Se = 63;
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = recipe.components;
    }
    if (!recipe.scans.empty()) {
        cinfo.scan_info = recipe.scans.data();
        cinfo.num_scans = static_cast<int>(recipe.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers only between the start of compression and the first row; they
    // land after any JFIF or Adobe marker it writes itself.
    for (const Bytes& payload : recipe.app1Payloads)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, payload.data(),
                          static_cast<unsigned>(payload.size()));
    const size_t rowBytes = static_cast<size_t>(recipe.width) * recipe.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + cinfo.next_scanline * rowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Finishing has set buffer and size to the final block, which libjpeg allocated and the caller
    // must free, hence the copy first.
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

void WriteJpeg(const std::string& path, const JpegRecipe& recipe, const Bytes& pixels) {
    WriteBytes(path, MakeJpeg(recipe, pixels));
}

void WritePhoto(const std::string& path, int width, int height, unsigned seed, int quality) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = quality;
    recipe.seed = seed;
    WriteJpeg(path, recipe);
}

// Only errors make this fail; a libjpeg warning is silenced and the pixels are still returned. The
// failure path returns a new object, so half-read pixels never get out, and ok is set only after
// the last step.
DecodedJpeg DecodeJpeg(const Bytes& file) {
    DecodedJpeg result;
    if (file.empty()) return result;
    jpeg_decompress_struct cinfo;
    FixtureError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = FixtureErrorExit;
    err.pub.output_message = FixtureSilent;
    if (setjmp(err.jumpBack)) {
        jpeg_destroy_decompress(&cinfo);
        return DecodedJpeg{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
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
    jpeg_destroy_decompress(&cinfo);
    result.ok = true;
    return result;
}

// Walks the segments with pos at the FF of each marker. A length counts its own two bytes but not
// the marker: 00 43 is 67, so the body has 65 bytes and the next marker is 69 bytes on. A broken
// segment returns at once with what was gathered so far and without setting valid.
JpegStructure ParseJpegStructure(const Bytes& f) {
    JpegStructure s;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return s;
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (f[pos] != 0xFF) return s;
        const int marker = f[pos + 1];
        // An end marker that closes the file exactly has fewer than four bytes left, so the loop
        // condition stops there; this break serves files with more bytes behind it.
        if (marker == 0xD9) break;
        const size_t length = static_cast<size_t>(f[pos + 2]) << 8 | f[pos + 3];
        if (length < 2 || pos + 2 + length > f.size()) return s;
        const unsigned char* body = f.data() + pos + 4;
        const size_t bodyLength = length - 2;
        // The first scan's own marker is still listed, because the scan count goes up only further
        // down.
        if (s.scans == 0) s.markers.push_back(marker);
        if (marker == 0xE0 && bodyLength >= 5 && std::memcmp(body, "JFIF", 5) == 0)
            s.hasJfif = true;
        if (marker == 0xEE && bodyLength >= 5 && std::memcmp(body, "Adobe", 5) == 0)
            s.hasAdobe = true;
        if (marker == 0xE1) ++s.app1Count;
        // A restart interval of zero means that restarts are off.
        if (marker == 0xDD) s.hasRestart = (body[0] << 8 | body[1]) != 0;
        // C4, C8 and CC lie in the range of the frame headers but are no frame headers; C4, for
        // one, holds Huffman tables.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            s.sofMarker = marker;
            s.components = body[5];
            // Each component has three bytes: id, sampling and quantization table. A sampling byte
            // of 0x21 means 2 horizontally and 1 vertically.
            for (int c = 0; c < s.components; ++c) {
                s.hSampling.push_back(body[6 + 3 * c + 1] >> 4);
                s.vSampling.push_back(body[6 + 3 * c + 1] & 15);
                s.quantSelector.push_back(body[6 + 3 * c + 2]);
            }
        }
        if (marker == 0xDB) {
            size_t q = 0;
            // One segment may hold several tables, each a byte of precision and id followed by 64
            // values, kept here in the file's zigzag order. A table that is defined again replaces
            // the earlier one, and ids that were skipped stay as empty entries.
            while (q < bodyLength) {
                const int precision = body[q] >> 4, id = body[q] & 15;
                ++q;
                if (s.quantTables.size() <= static_cast<size_t>(id)) s.quantTables.resize(id + 1);
                s.quantTables[id].clear();
                for (int k = 0; k < 64; ++k) {
                    s.quantTables[id].push_back(precision ? (body[q] << 8 | body[q + 1]) : body[q]);
                    q += precision ? 2 : 1;
                }
            }
        }
        if (marker == 0xC4) {
            size_t h = 0;
            // A table is one byte of class and id, 16 counts and as many symbols as the counts add
            // up to. The standard DC luma counts give 12 symbols, so that table takes 29 bytes.
            while (h + 17 <= bodyLength) {
                ++s.huffmanTables;
                if (IsStandardTable(body + h + 1)) s.standardHuffman = true;
                int symbols = 0;
                for (int k = 0; k < 16; ++k)
                    symbols += body[h + 1 + k];
                h += 17 + static_cast<size_t>(symbols);
            }
        }
        pos += 2 + length;
        if (marker == 0xDA) {
            // A file that ends inside the scan data still has this scan counted.
            ++s.scans;
            // Skip the entropy-coded data up to the next marker that is not
            // a stuffed byte or a restart marker.
            while (pos + 1 < f.size()) {
                if (f[pos] == 0xFF && f[pos + 1] != 0 &&
                    !(f[pos + 1] >= 0xD0 && f[pos + 1] <= 0xD7))
                    break;
                if (f[pos] == 0xFF && f[pos + 1] >= 0xD0 && f[pos + 1] <= 0xD7) s.hasRestart = true;
                ++pos;
            }
        }
    }
    s.valid = s.sofMarker >= 0 && s.scans > 0;
    return s;
}

// A valid progressive file of 449 scans (below the limit of 500): the DC
// scan, then every AC coefficient of each component on its own, in two or
// three steps of successive approximation.
std::vector<jpeg_scan_info> ScriptOf449Scans() {
    // The count is 1 for DC, 63 * 3 = 189 for the first component, 7 * 3 + 56 * 2 = 133 for the
    // second and 63 * 2 = 126 for the third, 449 in all.
    std::vector<jpeg_scan_info> scans;
    auto add = [&](int components, int ss, int se, int ah, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = components;
        for (int c = 0; c < components; ++c)
            scan.component_index[c] = c;
        scan.Ss = ss, scan.Se = se, scan.Ah = ah, scan.Al = al;
        scans.push_back(scan);
    };
    // The DC scan comes first because a progressive file may not send a component's AC
    // coefficients before its DC.
    add(3, 0, 0, 0, 0);
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            auto one = [&](int ah, int al) {
                add(1, k, k, ah, al);
                // For a single component add always enters index 0, so the real one is put in
                // afterwards.
                scans.back().component_index[0] = c;
            };
            if (c == 0 || (c == 1 && k <= 7)) {
                // Each refinement's first number must equal the second number of the step before,
                // and the last step ends at 0, so that every bit of the coefficient is sent.
                one(0, 2);
                one(2, 1);
            } else {
                one(0, 1);
            }
            one(1, 0);
        }
    return scans;
}
