/*
 * Decodes and encodes JPEG pictures in single calls. Decoding opens the file with CJpegDecoder,
 * which reads the header, and weighs an estimate against the memory budget before any pixels are
 * decoded. Encoding checks the raster first; EncodeFile then goes through libjpeg, while
 * EncodeToMemory tries the banded encoder for large rasters and falls back to libjpeg. Both
 * libjpeg routes share CompressRaster, whose errors jump back to the setjmp of the calling method.
 */
#include "imaging/JpegCodec.h"

#include "i18n/Messages.h"
#include "imaging/FastPathCanary.h"
#include "imaging/FilesInFlight.h"
#include "imaging/JpegDecoder.h"
#include "imaging/LibJpegGlue.h"
#include "imaging/MemoryBudget.h"
#include "imaging/fastencode/FastEncode.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace korvane {

Raster CJpegCodec::DecodeFile(const std::string& path) const {
    std::string ignored;
    return DecodeFile(path, ignored);
}

Raster CJpegCodec::DecodeFile(const std::string& path, std::string& reason) const {
    return DecodeFile(path, DecodeOptions::Lenient(), reason);
}

Raster CJpegCodec::DecodeFile(const std::string& path, const DecodeOptions& options,
                              std::string& reason) const {
    CJpegDecoder decoder(options);
    if (!decoder.Open(path, reason)) return Raster{};
    const JpegHeader& header = decoder.Header();
    uint64_t outWidth = static_cast<uint64_t>(header.width);
    uint64_t outHeight = static_cast<uint64_t>(header.height);
    const uint64_t longSide = outWidth > outHeight ? outWidth : outHeight;
    if (options.sizeLimit != 0 && longSide != 0) {
        // Scales the longer side to the limit, for the estimate only: 4000 x 3000 with a limit of
        // 1000 counts as 1000 x 750.
        outWidth = options.sizeLimit * outWidth / longSide;
        outHeight = options.sizeLimit * outHeight / longSide;
    }
    const uint64_t budget =
        options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget();
    if (EstimateJobBytes(header, outWidth, outHeight, 0) > budget) {
        reason = TooLargeReason();
        return Raster{};
    }
    return decoder.Decode(reason);
}

namespace {

// Everything between the destination and jpeg_finish_compress; may leave
// through the error manager's jump.
void CompressRaster(jpeg_compress_struct& cinfo, const Raster& raster, int quality,
                    ChromaSubsampling subsampling = ChromaSubsampling::S420) {
    // A jump out of here runs no destructors, so no local that needs one may be added to this
    // function.
    libjpeg::SetEncodingParameters(cinfo, raster.width, raster.height, raster.components,
                                   raster.colorSpace, quality, subsampling);

    jpeg_start_compress(&cinfo, TRUE);
    libjpeg::WriteAllRows(cinfo, raster.pixels.data(),
                          static_cast<size_t>(raster.width) * raster.components);
    jpeg_finish_compress(&cinfo);
}

// Keeps the row writer from reading past the block; a block larger than needed passes. EncodeFile
// asks before it opens the path, so a refused raster leaves an existing file untouched.
bool ValidForEncoding(const Raster& raster, std::string& reason) {
    if (raster.pixels.empty() ||
        raster.pixels.size() < RasterBlockSize(raster.width, raster.height, raster.components)) {
        reason = "no pixels to encode";
        return false;
    }
    return true;
}

}  // namespace

bool CJpegCodec::EncodeFile(const std::string& path, const Raster& raster, int quality) const {
    std::string ignored;
    return EncodeFile(path, raster, quality, ignored);
}

bool CJpegCodec::EncodeFile(const std::string& path, const Raster& raster, int quality,
                            std::string& reason) const {
    if (!ValidForEncoding(raster, reason)) return false;
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    // Set after setjmp and read after a jump back: without volatile its value there would be
    // indeterminate and the stream might not be closed.
    FILE* volatile stream = nullptr;

    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        if (stream) std::fclose(stream);
        reason = errors.message;
        return false;
    }

    jpeg_create_compress(&cinfo);
    stream = std::fopen(path.c_str(), "wb");
    if (!stream) {
        // errno is read before the clean-up call, which could change it.
        reason = ErrnoText(errno);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_stdio_dest(&cinfo, stream);
    CompressRaster(cinfo, raster, quality);
    // The stream buffers its last bytes: a full disk may only show here.
    const bool closed = std::fclose(stream) == 0;
    if (!closed) reason = ErrnoText(errno);
    // Cleared so that the error branch above cannot close the stream a second time.
    stream = nullptr;
    jpeg_destroy_compress(&cinfo);
    return closed;
}

bool CJpegCodec::EncodeToMemory(const Raster& raster, int quality, std::vector<unsigned char>& out,
                                std::string& reason, const EncodeOptions& options) const {
    if (!ValidForEncoding(raster, reason)) return false;
    // Below this the bands would not pay for their set-up, and a batch keeps
    // small files on one core each anyway.
    constexpr uint64_t kFastEncodePixels = uint64_t{1} << 20;
    // The order matters: with fastPath false the canary is not asked, which lets the canary itself
    // use this method for its reference. The product is taken in 64 bits; 1024 x 1024 just reaches
    // the threshold, 1000 x 1000 does not. Any result but Encoded goes on to libjpeg below.
    if (options.fastPath && FastPathsTrusted() &&
        static_cast<uint64_t>(raster.width) * raster.height >= kFastEncodePixels &&
        fastencode::EncodeFast(raster, quality, ThreadsForOneFile() > 1, out,
                               options.subsampling) == fastencode::FastEncodeResult::Encoded)
        return true;
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    libjpeg::VectorDestination destination{};

    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        reason = errors.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    destination.Attach(cinfo, out);
    // EncodeFile passes no subsampling and so gets S420; the two methods' bytes match only when
    // the options here say S420 too.
    CompressRaster(cinfo, raster, quality, options.subsampling);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace korvane
