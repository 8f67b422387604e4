/*
 * Decodes one scan by first copying its data without stuffing and cutting it at the restart
 * markers, then running the segment decoder over the pieces. The entry points share these two
 * steps and differ in how they order the work: all segments at once, a range of rows, in step with
 * other scans, or a few rows a call. Each one checks that the number of segments fits the restart
 * interval, since a segment's index alone fixes which MCUs it fills.
 */
#include "imaging/fastdecode/ScanDecoder.h"

#include "imaging/fastdecode/SegmentDecoder.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace korvane::fastdecode {

namespace {

// Copies the runs between 0xFF bytes whole and handles the pairs one by one. The data 12 FF 00 34
// FF D0 56 becomes 12 FF 34 56 with starts 0, 3, 4. The output never outgrows the input, so the
// buffer sized at the start is enough.
bool Unstuff(const unsigned char* data, size_t begin, size_t end, ScanSegments& out) {
    // The zero padding lets the bit reader load whole words at the end of the last segment.
    out.bytes.assign(end - begin + kSegmentPadding, 0);
    out.starts.assign(1, 0);
    size_t written = 0;
    int expectedRestart = 0;
    size_t pos = begin;
    while (pos < end) {
        const void* hit = std::memchr(data + pos, 0xFF, end - pos);
        const size_t at =
            hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : end;
        std::memcpy(out.bytes.data() + written, data + pos, at - pos);
        written += at - pos;
        if (at >= end) break;
        // A 0xFF as the last byte has no second byte to tell what it means.
        if (at + 1 >= end) return false;
        const int code = data[at + 1];
        if (code == 0) {
            out.bytes[written++] = 0xFF;
        } else if (code == 0xD0 + expectedRestart) {
            expectedRestart = (expectedRestart + 1) & 7;
            out.starts.push_back(written);
        } else {
            return false;  // fill bytes inside the data, or a restart out of sequence
        }
        pos = at + 2;
    }
    out.starts.push_back(written);
    return true;
}

}  // namespace

bool PrepareSegments(const Frame& frame, const Scan& scan, const unsigned char* file,
                     ScanSegments& segments) {
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, segments)) return false;
    // The context is made just for its MCU count, which comes from the frame and the scan, so an
    // empty image will do.
    CoefficientImage none;
    const long total = ScanContext(frame, scan, none).totalMcus;
    const long interval = scan.restartInterval;
    // Rounded up, as the last interval may be short: 10 MCUs at an interval of 4 make 3 segments.
    // Without an interval, any restart marker in the data makes the count wrong.
    const size_t expected = interval ? static_cast<size_t>((total + interval - 1) / interval) : 1;
    return segments.starts.size() - 1 == expected;
}

bool DecodeScanRows(const Frame& frame, const Scan& scan, const ScanSegments& segments,
                    int firstRow, int endRow, CoefficientImage& band) {
    ScanContext context(frame, scan, band);
    if (!context.BuildTables()) return false;
    context.rowBase = firstRow;
    context.rowEnd = endRow;
    const long perRow =
        frame.components.size() > 1 ? frame.mcusWide : frame.components[0].widthInBlocks;
    const long interval = scan.restartInterval ? scan.restartInterval : context.totalMcus;
    const long firstMcu = firstRow * perRow;
    const long endMcu = std::min(context.totalMcus, endRow * perRow);
    // Decoding can start only where a segment does, so the first one may begin before firstRow.
    // With 10 MCUs a row, an interval of 15 and rows 2 to 3, the MCUs wanted are 20 to 39 and
    // segments 1 and 2 are decoded, MCUs 15 to 44.
    for (long segment = firstMcu / interval; segment * interval < endMcu; ++segment)
        if (!DecodeSegment(context, segments, static_cast<size_t>(segment))) return false;
    return true;
}

bool DecodeScanInWave(const Frame& frame, const Scan& scan, const unsigned char* file,
                      CoefficientImage& image, const ScanWave& wave) {
    // One thread walks the rows in order and publishes them as it goes, which needs the scan to be
    // a single segment. A false return here publishes nothing, so scans waiting on this one's
    // progress are released only by their abandoned flag.
    if (scan.restartInterval != 0) return false;
    ScanContext context(frame, scan, image);
    context.wave = &wave;
    if (!context.BuildTables()) return false;
    ScanSegments segments;
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, segments)) return false;
    return segments.starts.size() == 2 && DecodeSegment(context, segments, 0);
}

bool DecodeScan(const Frame& frame, const Scan& scan, const unsigned char* file,
                CoefficientImage& image, bool parallel) {
    ScanContext context(frame, scan, image);
    if (!context.BuildTables()) return false;
    ScanSegments segments;
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, segments)) return false;
    const size_t count = segments.starts.size() - 1;
    const long interval = scan.restartInterval;
    const size_t expected =
        interval ? static_cast<size_t>((context.totalMcus + interval - 1) / interval) : 1;
    if (count != expected) return false;
    if (!parallel || count < 2) {
        for (size_t i = 0; i < count; ++i)
            if (!DecodeSegment(context, segments, i)) return false;
        return true;
    }
    // Segments cover separate MCUs and each starts with fresh predictors, so the threads share
    // nothing they write but this flag. It merely cuts the work short, hence the relaxed load;
    // parallel_for has joined them all before the result is read.
    std::atomic<bool> ok{true};
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end() && ok.load(std::memory_order_relaxed); ++i)
                if (!DecodeSegment(context, segments, i)) ok = false;
        });
    return ok;
}

// The cursor keeps references into context and pointers into segments, so both are declared before
// it and outlive it, and the whole sits on the heap at a fixed address.
struct ScanByRows::State {
    State(const Frame& frame, const Scan& scan, CoefficientImage& image)
        : context(frame, scan, image) {
        const bool interleaved = scan.components.size() > 1;
        const FrameComponent& first = frame.components[scan.components[0]];
        // A scan of one component counts rows of its own blocks, v of them to an MCU row of the
        // frame. Its last MCU row may have fewer: with v = 2 and 3 block rows in 2 MCU rows,
        // scanRows is 3, not 4.
        rowsPerFrameRow = interleaved ? 1 : first.v;
        scanRows = interleaved ? frame.mcusHigh : first.heightInBlocks;
    }
    ScanContext context;
    ScanSegments segments;
    std::unique_ptr<SegmentCursor> cursor;
    int rowsPerFrameRow = 1;
    int scanRows = 0;
};

ScanByRows::ScanByRows(const Frame& frame, const Scan& scan, CoefficientImage& image)
    : m_state(std::make_unique<State>(frame, scan, image)) {}

// Defined here, where State is complete, as unique_ptr needs to delete it.
ScanByRows::~ScanByRows() = default;

// On failure the cursor stays null, which makes the later calls return false. The data is copied
// into segments, so file is not read after this returns.
bool ScanByRows::Open(const unsigned char* file) {
    const Scan& scan = m_state->context.scan;
    if (scan.restartInterval != 0 || !m_state->context.BuildTables()) return false;
    if (!Unstuff(file, scan.dataBegin, scan.dataEnd, m_state->segments) ||
        m_state->segments.starts.size() != 2)
        return false;
    m_state->cursor = OpenSegment(m_state->context, m_state->segments, 0);
    return true;
}

// endFrameRow counts from the top of the frame, not from the last call; rows already decoded are
// not repeated, and a call that asks for no new ones returns true. The cursor does not remember a
// failure, so the caller has to stop at the first false.
bool ScanByRows::DecodeFrameRows(int endFrameRow) {
    const long rows = static_cast<long>(endFrameRow) * m_state->rowsPerFrameRow;
    return m_state->cursor &&
           m_state->cursor->DecodeRows(static_cast<int>(std::min<long>(rows, m_state->scanRows)));
}

// Also false when MCUs are still undecoded, so it must follow a DecodeFrameRows call that reached
// the last row.
bool ScanByRows::Finish() {
    return m_state->cursor && m_state->cursor->Finish();
}

}  // namespace korvane::fastdecode
