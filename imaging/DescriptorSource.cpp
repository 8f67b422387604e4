/*
 * Feeds libjpeg's decompressor from a file descriptor, starting with bytes of the file that the
 * caller already holds. UseDescriptorSource hooks the callbacks into cinfo; the library then calls
 * FillInputBuffer whenever its buffer runs dry, which hands over the held bytes once and reads on
 * behind them. Reads use pread, so the descriptor's own position is neither used nor moved.
 */
#include "imaging/DescriptorSource.h"

#include <unistd.h>

#include <cerrno>

namespace korvane::libjpeg {

namespace {

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

DescriptorSource& SourceOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<DescriptorSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    DescriptorSource& source = SourceOf(cinfo);
    if (!source.heldGiven) {
        source.heldGiven = true;
        // With 4096 bytes held, the first pread starts at 4096; with none, it starts at 0 in this
        // same call.
        source.offset = source.heldSize;
        if (source.heldSize > 0) {
            source.pub.next_input_byte = source.held;
            source.pub.bytes_in_buffer = source.heldSize;
            source.startOfFile = false;
            return TRUE;
        }
    }
    ssize_t got = 0;
    do {
        got = pread(source.descriptor, source.buffer, sizeof source.buffer,
                    static_cast<off_t>(source.offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (source.startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // Under a DecodeGuard that refuses damage, this warning jumps out; otherwise the made-up
        // EOI lets the library finish.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source.pub.next_input_byte = kFakeEoi;
        source.pub.bytes_in_buffer = 2;
        return TRUE;
    }
    source.offset += static_cast<uint64_t>(got);
    source.startOfFile = false;
    source.pub.next_input_byte = source.buffer;
    source.pub.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

// As the stream source skips: through the buffer, filling it as it goes.
void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    DescriptorSource& source = SourceOf(cinfo);
    // Skipping 10 bytes with 4 left refills once, then advances 6.
    while (count > static_cast<long>(source.pub.bytes_in_buffer)) {
        count -= static_cast<long>(source.pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    source.pub.next_input_byte += count;
    source.pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

// Only pointers are stored: source, held and the open descriptor must outlast the decode.
void UseDescriptorSource(jpeg_decompress_struct& cinfo, DescriptorSource& source, int descriptor,
                         const unsigned char* held, size_t heldSize) {
    source.descriptor = descriptor;
    source.held = held;
    source.heldSize = heldSize;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
    cinfo.src = &source.pub;
}

}  // namespace korvane::libjpeg
