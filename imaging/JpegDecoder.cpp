#include "imaging/JpegDecoder.h"

#include "fileio/OpenRegularFile.h"
#include "imaging/DecodeGuard.h"
#include "imaging/DescriptorSource.h"
#include "imaging/FastPathCanary.h"
#include "imaging/FilesInFlight.h"
#include "imaging/LibJpegGlue.h"
#include "imaging/fastdecode/FastDecode.h"
#include "imaging/fastdecode/FileBytes.h"
#include "imaging/lossless/FastCoefficients.h"
#include "imaging/lossless/LibraryCoefficients.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

struct CJpegDecoder::Library {
    jpeg_decompress_struct cinfo;
    DecodeGuard guard;
    bool created = false;
    UniqueFile stream;
    const unsigned char* data = nullptr;  // the file held in memory, if it is
    size_t size = 0;
    int descriptor = -1;  // or its first bytes (data, size), then this descriptor
    libjpeg::DescriptorSource descriptorSource;

    explicit Library(const DecodeOptions& options) { guard.Prepare(options, cinfo); }
    // What a fast path reads the file from when it was not opened in memory.
    int Descriptor() const { return stream ? fileno(stream.get()) : descriptor; }
    ~Library() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

CJpegDecoder::CJpegDecoder() : m_options(DecodeOptions::Lenient()) {}
CJpegDecoder::CJpegDecoder(const DecodeOptions& options) : m_options(options) {}
CJpegDecoder::~CJpegDecoder() = default;

namespace {

// Both steps run between a setjmp and the library calls; nothing with a
// destructor lives in these functions.
// The source is a descriptor after its first bytes, a block in memory or,
// when data is null, the stream. All give the same pixels: a file cut short
// still decodes (when the options accept damage), filled by the library
// after a warning.
bool ReadHeader(jpeg_decompress_struct& cinfo, DecodeGuard& guard, bool& created,
                const unsigned char* data, size_t size, FILE* stream,
                libjpeg::DescriptorSource* descriptorSource, int descriptor, JpegHeader& header) {
    if (setjmp(guard.jumpBack)) return false;
    jpeg_create_decompress(&cinfo);
    created = true;
    guard.Attach(cinfo);
    if (descriptor >= 0)
        libjpeg::UseDescriptorSource(cinfo, *descriptorSource, descriptor, data, size);
    else if (data)
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    else
        jpeg_stdio_src(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    header.width = static_cast<int>(cinfo.image_width);
    header.height = static_cast<int>(cinfo.image_height);
    header.components = cinfo.num_components;
    header.progressive = cinfo.progressive_mode != 0;
    header.colorSpace = libjpeg::FromLibrary(cinfo.out_color_space);
    header.coefficientBytes = CoefficientBytes(cinfo);
    return true;
}

// Only the region's columns, and the rows down to its end: libjpeg decodes
// the columns of the iMCUs it touches (jpeg_crop_scanline), the rows above
// the region are read and dropped (at the crop's width: jpeg_skip_scanlines
// gave other pixels than the whole decode), the rows below it not decoded.
bool ReadRegion(jpeg_decompress_struct& cinfo, DecodeGuard& guard,
                const DecodeOptions::Region& region, Raster& raster) {
    if (setjmp(guard.jumpBack)) return false;
    jpeg_start_decompress(&cinfo);
    if (region.x < 0 || region.y < 0 || region.width <= 0 || region.height <= 0 ||
        static_cast<JDIMENSION>(region.x + region.width) > cinfo.output_width ||
        static_cast<JDIMENSION>(region.y + region.height) > cinfo.output_height) {
        std::strcpy(guard.reason, "the region lies outside the picture");
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    // One block column more on each side than the region needs: the
    // upsampling of the region's edge pixels then has its true neighbours.
    constexpr int kContext = 16;
    const int from = std::max(0, region.x - kContext);
    const int to =
        std::min(static_cast<int>(cinfo.output_width), region.x + region.width + kContext);
    JDIMENSION left = static_cast<JDIMENSION>(from);
    JDIMENSION width = static_cast<JDIMENSION>(to - from);
    jpeg_crop_scanline(&cinfo, &left, &width);
    const size_t components = static_cast<size_t>(cinfo.output_components);
    std::vector<JSAMPLE> row(static_cast<size_t>(cinfo.output_width) * components);
    raster.width = region.width;
    raster.height = region.height;
    raster.components = cinfo.output_components;
    raster.colorSpace = libjpeg::FromLibrary(cinfo.out_color_space);
    raster.pixels =
        PixelBlock::Allocate(RasterBlockSize(raster.width, raster.height, raster.components));
    if (raster.pixels.empty()) {
        std::strcpy(guard.reason, "not enough memory for the picture");
        guard.outOfMemory = true;
        guard.fault = DecodeFault::OutOfMemory;
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    const size_t skip = (static_cast<size_t>(region.x) - left) * components;
    const size_t rowBytes = static_cast<size_t>(region.width) * components;
    for (int y = 0; y < region.y + region.height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        if (y >= region.y)
            std::memcpy(raster.pixels.data() + static_cast<size_t>(y - region.y) * rowBytes,
                        row.data() + skip, rowBytes);
    }
    // The rows below the region are not needed.
    jpeg_abort_decompress(&cinfo);
    return true;
}

bool ReadPixels(jpeg_decompress_struct& cinfo, DecodeGuard& guard, Raster& raster) {
    if (setjmp(guard.jumpBack)) return false;
    jpeg_start_decompress(&cinfo);
    raster = Raster::Allocate(static_cast<int>(cinfo.output_width),
                              static_cast<int>(cinfo.output_height), cinfo.num_components,
                              libjpeg::FromLibrary(cinfo.out_color_space));
    if (raster.pixels.empty()) {
        std::strcpy(guard.reason, "not enough memory for the picture");
        guard.outOfMemory = true;
        guard.fault = DecodeFault::OutOfMemory;
        return false;
    }
    // Several rows per call: the library then upsamples straight into the
    // block instead of through a row of its own. The bytes are the same.
    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    constexpr int kRowsPerCall = 16;
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION left = cinfo.output_height - first;
        const int count = left < kRowsPerCall ? static_cast<int>(left) : kRowsPerCall;
        for (int i = 0; i < count; ++i)
            rows[i] = raster.pixels.data() + (static_cast<size_t>(first) + i) * rowBytes;
        if (jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count)) == 0) break;
    }
    // Reads on to EOI; a file cut short still decodes, filled by the library,
    // unless the guard fails it for its damage first.
    jpeg_finish_decompress(&cinfo);
    return true;
}

// What the fast decoder is told to expect, from libjpeg's header read. Its
// rule, TakesPicture, decides by this whether it takes the file.
fastdecode::ExpectedPicture ExpectedOf(const jpeg_decompress_struct& cinfo,
                                       const JpegHeader& header) {
    fastdecode::ExpectedPicture expected;
    expected.width = header.width;
    expected.height = header.height;
    expected.components = header.components;
    expected.progressive = header.progressive;
    expected.colorSpace = header.colorSpace;
    expected.huffman8Bit = !cinfo.arith_code && cinfo.data_precision == 8;
    expected.codedColors = cinfo.jpeg_color_space == JCS_YCbCr ? fastdecode::CodedColors::YCbCr
                           : cinfo.jpeg_color_space == JCS_GRAYSCALE
                               ? fastdecode::CodedColors::Grayscale
                           : cinfo.jpeg_color_space == JCS_RGB ? fastdecode::CodedColors::Rgb
                                                               : fastdecode::CodedColors::Other;
    return expected;
}

// The stop rule of the library's progress monitor, safe to ask from the
// decoder's threads: stopped once the request has held for the grace.
class StopWatch {
public:
    explicit StopWatch(const DecodeOptions& options)
        : m_state(options.jobState), m_graceNs(int64_t{options.stopGraceMs} * 1'000'000) {}
    bool operator()() {
        if (!m_state || m_state->load(std::memory_order_relaxed) != DecodeOptions::kStopRequested)
            return false;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t seen = 0;
        if (m_seenAt.compare_exchange_strong(seen, now)) seen = now;
        return now - seen >= m_graceNs;
    }

private:
    const std::atomic<int>* m_state;
    int64_t m_graceNs;
    std::atomic<int64_t> m_seenAt{0};
};

// The library's memory cap, the scan limit and the stop rule, for a fast path.
void SetFastLimits(const DecodeGuard& guard, const DecodeOptions& options,
                   fastdecode::FastDecodeLimits& limits) {
    auto watch = std::make_shared<StopWatch>(options);
    limits.memoryCap = guard.memoryCap;
    limits.maxScans = options.maxScans;
    limits.stop = [watch] { return (*watch)(); };
    limits.parallel = ThreadsForOneFile() > 1;
}

// The whole file for a fast path: the block it was opened from, or what the
// descriptor holds up to EOI within the decode's memory cap (read into
// `read`).
std::span<const unsigned char> FastPathBytes(const unsigned char* data, size_t size, int descriptor,
                                             uint64_t memoryCap,
                                             std::optional<fastdecode::FileBytes>& read) {
    if (data) return {data, size};
    read.emplace(descriptor, memoryCap);
    return {read->Data(), read->Size()};
}

// Only for a file the fast path takes (CJpegDecoder::OffersFastPath).
fastdecode::FastDecodeResult DecodeFast(const jpeg_decompress_struct& cinfo,
                                        const unsigned char* data, size_t size, int descriptor,
                                        const JpegHeader& header, const DecodeGuard& guard,
                                        const DecodeOptions& options, Raster& raster) {
    std::optional<fastdecode::FileBytes> read;
    const auto bytes = FastPathBytes(data, size, descriptor, guard.memoryCap, read);
    fastdecode::FastDecodeLimits limits;
    SetFastLimits(guard, options, limits);
    return fastdecode::DecodeFast(bytes.data(), bytes.size(), ExpectedOf(cinfo, header), limits,
                                  raster);
}

// The fast decoder's coefficients of a plain 8-bit Huffman-coded file, any
// colour space the library can write again.
fastdecode::FastDecodeResult ReadCoefficientsFast(const jpeg_decompress_struct& cinfo,
                                                  const unsigned char* data, size_t size,
                                                  int descriptor, const DecodeGuard& guard,
                                                  const DecodeOptions& options,
                                                  lossless::CoefficientPicture& picture) {
    lossless::ExpectedFrame expected;
    if (cinfo.arith_code || cinfo.data_precision != 8 ||
        !lossless::CodedColorSpaceOf(cinfo, expected.colorSpace))
        return fastdecode::FastDecodeResult::Declined;
    std::optional<fastdecode::FileBytes> read;
    const auto bytes = FastPathBytes(data, size, descriptor, guard.memoryCap, read);
    expected.width = static_cast<int>(cinfo.image_width);
    expected.height = static_cast<int>(cinfo.image_height);
    expected.components = cinfo.num_components;
    expected.progressive = cinfo.progressive_mode != 0;
    fastdecode::FastDecodeLimits limits;
    SetFastLimits(guard, options, limits);
    return lossless::ReadFastCoefficients(bytes.data(), bytes.size(), expected, limits, picture);
}

}  // namespace

bool CJpegDecoder::ReadCoefficients(lossless::CoefficientPicture& picture, std::string& reason) {
    if (!m_library) {
        reason = "the decoder has no open file";
        return false;
    }
    if (m_options.fastPath && FastPathsTrusted()) {
        // Anything it declines, libjpeg reads below as if it had not looked.
        switch (ReadCoefficientsFast(m_library->cinfo, m_library->data, m_library->size,
                                     m_library->Descriptor(), m_library->guard, m_options,
                                     picture)) {
            case fastdecode::FastDecodeResult::Decoded:
                m_library.reset();
                return true;
            case fastdecode::FastDecodeResult::Stopped:
                EndStopped(reason);
                return false;
            case fastdecode::FastDecodeResult::Declined:
                break;
        }
    }
    const bool read =
        lossless::ReadLibraryCoefficients(m_library->cinfo, m_library->guard, picture);
    if (!read) {
        reason = m_library->guard.reason;
        NoteFailure();
        picture = lossless::CoefficientPicture{};
    }
    m_library.reset();
    return read;
}

void CJpegDecoder::EndStopped(std::string& reason) {
    reason = StoppedReason();
    m_stopped = true;
    m_library.reset();
}

void CJpegDecoder::NoteFailure() {
    const DecodeGuard& guard = m_library->guard;
    m_stopped = guard.stopped;
    m_fault = guard.fault;
}

bool CJpegDecoder::Start(const unsigned char* data, size_t size, std::string& reason) {
    m_header = JpegHeader{};
    if (!ReadHeader(m_library->cinfo, m_library->guard, m_library->created, data, size,
                    m_library->stream.get(), &m_library->descriptorSource, m_library->descriptor,
                    m_header)) {
        reason = m_library->guard.reason;
        NoteFailure();
        m_library.reset();
        return false;
    }
    return true;
}

bool CJpegDecoder::Open(const unsigned char* data, size_t size, std::string& reason) {
    if (!data) {
        reason = "no file";
        return false;
    }
    m_library = std::make_unique<Library>(m_options);
    m_library->data = data;
    m_library->size = size;
    return Start(data, size, reason);
}

bool CJpegDecoder::Open(int descriptor, const unsigned char* held, size_t heldSize,
                        std::string& reason) {
    if (descriptor < 0) {
        reason = "no file";
        return false;
    }
    m_library = std::make_unique<Library>(m_options);
    m_library->descriptor = descriptor;
    return Start(held, heldSize, reason);
}

bool CJpegDecoder::Open(const std::string& path, std::string& reason) {
    RegularFile source = OpenRegularFile(path);
    if (!source) {
        reason = source.reason;
        m_fault = source.notRegular ? DecodeFault::NotRegularFile : DecodeFault::CannotRead;
        return false;
    }
    m_library = std::make_unique<Library>(m_options);
    m_library->stream = std::move(source.file);
    return Start(nullptr, 0, reason);
}

bool CJpegDecoder::Open(UniqueFile stream, std::string& reason) {
    if (!stream || std::fseek(stream.get(), 0, SEEK_SET) != 0) {
        reason = "no file";
        return false;
    }
    m_library = std::make_unique<Library>(m_options);
    m_library->stream = std::move(stream);
    return Start(nullptr, 0, reason);
}

bool CJpegDecoder::OffersFastPath() const {
    return m_options.fastPath && m_options.scaleDenom <= 1 && m_options.region.width == 0 &&
           m_library &&
           fastdecode::TakesPicture(ExpectedOf(m_library->cinfo, m_header),
                                    fastdecode::FastDecodeLimits{}) &&
           FastPathsTrusted();
}

Raster CJpegDecoder::Decode(std::string& reason) {
    Raster raster;
    if (!m_library) {
        reason = "the decoder has no open file";
        return raster;
    }
    const DecodeOptions::Region& region = m_options.region;
    if (region.width > 0) {
        // A region: libjpeg alone, at full size.
    } else if (m_options.scaleDenom > 1) {
        m_library->cinfo.scale_num = 1;
        m_library->cinfo.scale_denom = static_cast<unsigned>(m_options.scaleDenom);
    } else if (OffersFastPath()) {
        // Anything it declines, libjpeg decodes below as if it had not looked.
        switch (DecodeFast(m_library->cinfo, m_library->data, m_library->size,
                           m_library->Descriptor(), m_header, m_library->guard, m_options,
                           raster)) {
            case fastdecode::FastDecodeResult::Decoded:
                m_library.reset();
                return raster;
            case fastdecode::FastDecodeResult::Stopped:
                EndStopped(reason);
                return Raster{};
            case fastdecode::FastDecodeResult::Declined:
                raster = Raster{};
                break;
        }
    }
    const bool decoded = region.width > 0
                             ? ReadRegion(m_library->cinfo, m_library->guard, region, raster)
                             : ReadPixels(m_library->cinfo, m_library->guard, raster);
    if (!decoded) {
        reason = m_library->guard.reason;
        NoteFailure();
        raster = Raster{};
    }
    m_library.reset();
    return raster;
}

}  // namespace korvane
