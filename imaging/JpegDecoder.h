#pragma once

#include "fileio/UniqueFile.h"
#include "imaging/DecodeFault.h"
#include "imaging/DecodeOptions.h"
#include "imaging/Raster.h"
#include "imaging/lossless/CoefficientPicture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

// What a JPEG file's header tells before any pixel is decoded.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    ColorSpace colorSpace = ColorSpace::Unknown;
    // A multi-scan source's whole-image coefficient arrays, at the
    // components' real sampling; 0 for a single-scan one.
    uint64_t coefficientBytes = 0;
};

// Decoding in two steps, so that a caller can look at the header (to budget
// the memory the file needs) before the pixels are decoded. One object per
// file; failures return false or an empty raster with the reason filled in.
class CJpegDecoder {
public:
    // Without options: damaged files are decoded as the library repairs
    // them, and nothing stops the decode.
    CJpegDecoder();
    explicit CJpegDecoder(const DecodeOptions& options);
    ~CJpegDecoder();
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;

    // Reads the header of a file held in memory; the bytes are not copied
    // and must stay until Decode has returned.
    bool Open(const unsigned char* data, size_t size, std::string& reason);
    // Reads the header from the file's first bytes, held (not copied; they
    // must stay until Decode has returned), then from the open descriptor
    // (pread after them: each byte is read once; the decoder does not own
    // the descriptor).
    bool Open(int descriptor, const unsigned char* held, size_t heldSize, std::string& reason);
    // Reads the header from the file, which stays open until Decode.
    bool Open(const std::string& path, std::string& reason);
    // From an open stream, read from its start; the decoder owns it then.
    bool Open(UniqueFile stream, std::string& reason);

    // Valid after a successful Open.
    const JpegHeader& Header() const { return m_header; }

    // After a successful Open: Decode offers the file to the fast decoder
    // (the options allow it, its rule fastdecode::TakesPicture takes the
    // header, the canary trusts it), which reads it whole (up to EOI)
    // unless it was opened in memory.
    bool OffersFastPath() const;

    // Every library parameter at its default; rows top to bottom.
    Raster Decode(std::string& reason);

    // Instead of Decode, for a lossless re-coding: every coefficient of the
    // file as it is coded, from the fast decoder (any file it takes) or from
    // jpeg_read_coefficients, with Decode's failures, limits and warnings.
    bool ReadCoefficients(lossless::CoefficientPicture& picture, std::string& reason);

    // After a failure: it ended on the options' stop request.
    bool Stopped() const { return m_stopped; }
    // After a failure: its kind.
    DecodeFault Fault() const { return m_fault; }

private:
    struct Library;
    bool Start(const unsigned char* data, size_t size, std::string& reason);
    void NoteFailure();
    // The fast path ended on the stop request.
    void EndStopped(std::string& reason);

    DecodeOptions m_options;
    bool m_stopped = false;
    DecodeFault m_fault = DecodeFault::None;

    std::unique_ptr<Library> m_library;
    JpegHeader m_header;
};

}  // namespace korvane
