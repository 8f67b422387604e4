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

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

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

bool ReadPixels(jpeg_decompress_struct& cinfo, DecodeGuard& guard, Raster& raster) {
    if (setjmp(guard.jumpBack)) return false;
    jpeg_start_decompress(&cinfo);
    raster.width = static_cast<int>(cinfo.output_width);
    raster.height = static_cast<int>(cinfo.output_height);
    raster.components = cinfo.num_components;
    raster.colorSpace = libjpeg::FromLibrary(cinfo.out_color_space);
    const size_t blockSize = RasterBlockSize(raster.width, raster.height, raster.components);
    raster.pixels = PixelBlock::Allocate(blockSize);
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

// What the fast path may take: the library's defaults turn it into RGB or
// greyscale, from 8-bit Huffman-coded data.
bool PlainForFastPath(const jpeg_decompress_struct& cinfo) {
    if (cinfo.arith_code || cinfo.data_precision != 8) return false;
    if (cinfo.num_components == 3)
        return cinfo.jpeg_color_space == JCS_YCbCr && cinfo.out_color_space == JCS_RGB;
    return cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE &&
           cinfo.out_color_space == JCS_GRAYSCALE;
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

fastdecode::FastDecodeResult DecodeFast(const jpeg_decompress_struct& cinfo,
                                        const unsigned char* data, size_t size, int descriptor,
                                        const JpegHeader& header, const DecodeGuard& guard,
                                        const DecodeOptions& options, Raster& raster) {
    fastdecode::FastDecodeLimits limits;
    // Declined before the file is read again.
    if (!PlainForFastPath(cinfo) || (limits.progressiveOnly && !header.progressive))
        return fastdecode::FastDecodeResult::Declined;
    std::optional<fastdecode::FileBytes> file;
    if (!data) {
        // What the decoder needs, up to EOI, within the decode's memory cap.
        file.emplace(descriptor, guard.memoryCap);
        data = file->Data();
        size = file->Size();
    }
    fastdecode::ExpectedPicture expected;
    expected.width = header.width;
    expected.height = header.height;
    expected.components = header.components;
    expected.progressive = header.progressive;
    expected.colorSpace = header.colorSpace;
    SetFastLimits(guard, options, limits);
    return fastdecode::DecodeFast(data, size, expected, limits, raster);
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
    std::optional<fastdecode::FileBytes> file;
    if (!data) {
        // What the decoder needs, up to EOI, within the decode's memory cap.
        file.emplace(descriptor, guard.memoryCap);
        data = file->Data();
        size = file->Size();
    }
    expected.width = static_cast<int>(cinfo.image_width);
    expected.height = static_cast<int>(cinfo.image_height);
    expected.components = cinfo.num_components;
    expected.progressive = cinfo.progressive_mode != 0;
    fastdecode::FastDecodeLimits limits;
    SetFastLimits(guard, options, limits);
    return lossless::ReadFastCoefficients(data, size, expected, limits, picture);
}

}  // namespace

bool CJpegDecoder::ReadCoefficients(lossless::CoefficientPicture& picture, std::string& reason) {
    if (!m_library) {
        reason = "the decoder has no open file";
        return false;
    }
    if (m_options.fastPath && FastPathsTrusted()) {
        // Anything it declines, libjpeg reads below as if it had not looked.
        const int descriptor =
            m_library->stream ? fileno(m_library->stream.get()) : m_library->descriptor;
        switch (ReadCoefficientsFast(m_library->cinfo, m_library->data, m_library->size, descriptor,
                                     m_library->guard, m_options, picture)) {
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
    m_failureIsTheFiles = false;
    m_library.reset();
}

void CJpegDecoder::NoteFailure() {
    const DecodeGuard& guard = m_library->guard;
    m_stopped = guard.stopped;
    m_failureIsTheFiles = !guard.stopped && !guard.outOfMemory;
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
        m_failureIsTheFiles = source.notRegular;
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
    const fastdecode::FastDecodeLimits limits;
    return m_options.fastPath && m_library && PlainForFastPath(m_library->cinfo) &&
           (!limits.progressiveOnly || m_header.progressive) && FastPathsTrusted();
}

Raster CJpegDecoder::Decode(std::string& reason) {
    Raster raster;
    if (!m_library) {
        reason = "the decoder has no open file";
        return raster;
    }
    if (m_options.scaleDenom > 1) {
        m_library->cinfo.scale_num = 1;
        m_library->cinfo.scale_denom = static_cast<unsigned>(m_options.scaleDenom);
    } else if (m_options.fastPath && FastPathsTrusted()) {
        // Anything it declines, libjpeg decodes below as if it had not looked.
        const int descriptor =
            m_library->stream ? fileno(m_library->stream.get()) : m_library->descriptor;
        switch (DecodeFast(m_library->cinfo, m_library->data, m_library->size, descriptor, m_header,
                           m_library->guard, m_options, raster)) {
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
    const bool decoded = ReadPixels(m_library->cinfo, m_library->guard, raster);
    if (!decoded) {
        reason = m_library->guard.reason;
        NoteFailure();
        raster = Raster{};
    }
    m_library.reset();
    return raster;
}

}  // namespace korvane
