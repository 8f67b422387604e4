#include "imaging/Resampler.h"

#include "imaging/FilesInFlight.h"
#include "imaging/PixelBlock.h"
#include "imaging/Raster.h"
#include "imaging/ResamplerKernels.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace korvane {

namespace {

namespace kernels = resampler_kernels;

constexpr double kPi = 3.141592653589793;

double Lanczos3(double t) {
    if (t == 0.0) return 1.0;
    if (std::fabs(t) >= 3.0) return 0.0;
    return 3.0 * std::sin(kPi * t) * std::sin(kPi * t / 3.0) / ((kPi * t) * (kPi * t));
}

bool MultiplySize(size_t a, size_t b, size_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

template <class T>
std::unique_ptr<T[]> NewArray(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Filter geometry of one axis: the output position i is centred on source
// position (i + 0.5) / scale and reads the source pixels first..first+count-1.
struct AxisGeometry {
    double scale, filterScale, radius;

    AxisGeometry(int src, int dst)
        : scale(static_cast<double>(dst) / static_cast<double>(src)),
          filterScale(scale < 1.0 ? scale : 1.0),
          radius(3.0 / filterScale) {}

    double Centre(int i) const { return (i + 0.5) / scale; }

    void Taps(int src, int i, int& first, int& count) const {
        const double c = Centre(i);
        const double low = c - radius + 0.5;
        const double high = c + radius + 0.5;
        first = static_cast<int>(low > 0.0 ? low : 0.0);
        const int end = static_cast<int>(high < src ? high : static_cast<double>(src));
        count = end - first;
    }

    // No run is longer than this.
    size_t RunCapacity(int src) const {
        const double longest = 5.0 + std::floor(2.0 * radius);
        return longest < src ? static_cast<size_t>(longest) : static_cast<size_t>(src);
    }
};

// Where each output position's taps and weights are, for the passes.
class AxisPlan {
public:
    bool Build(int src, int dst, const double* weights) {
        const auto n = static_cast<size_t>(dst);
        m_first = NewArray<int>(n);
        m_count = NewArray<int>(n);
        m_offset = NewArray<size_t>(n);
        if (!m_first || !m_count || !m_offset) return false;
        const AxisGeometry axis(src, dst);
        size_t offset = 0;
        for (int i = 0; i < dst; ++i) {
            axis.Taps(src, i, m_first[i], m_count[i]);
            m_offset[i] = offset;
            offset += static_cast<size_t>(m_count[i]);
            m_maxCount = std::max(m_maxCount, m_count[i]);
        }
        m_runs = {m_first.get(), m_count.get(), m_offset.get(), weights};
        m_averageCount = static_cast<double>(offset) / dst;
        return true;
    }

    const kernels::AxisRuns& Runs() const { return m_runs; }
    int First(int i) const { return m_first[i]; }
    int Count(int i) const { return m_count[i]; }
    // One past the last source position output i reads.
    int End(int i) const { return m_first[i] + m_count[i]; }
    const double* Weights(int i) const { return m_runs.weights + m_offset[i]; }
    int MaxCount() const { return m_maxCount; }
    double AverageCount() const { return m_averageCount; }

private:
    std::unique_ptr<int[]> m_first, m_count;
    std::unique_ptr<size_t[]> m_offset;
    kernels::AxisRuns m_runs{};
    int m_maxCount = 0;
    double m_averageCount = 0.0;
};

// Buffers a thread keeps from one tile to the next within one call.
class TileScratch {
public:
    double* Band(size_t count) { return Grow(m_band, m_bandSize, count); }
    double* Ring(size_t count) { return Grow(m_ring, m_ringSize, count); }
    const double** RingTaps(size_t count) { return Grow(m_ringTaps, m_ringTapsSize, count); }
    const unsigned char** SampleTaps(size_t count) {
        return Grow(m_sampleTaps, m_sampleTapsSize, count);
    }

private:
    template <class T>
    static T* Grow(std::unique_ptr<T[]>& block, size_t& size, size_t count) {
        if (count > size) {
            block = NewArray<T>(count);
            size = block ? count : 0;
        }
        return block.get();
    }

    std::unique_ptr<double[]> m_band, m_ring;
    std::unique_ptr<const double*[]> m_ringTaps;
    std::unique_ptr<const unsigned char*[]> m_sampleTaps;
    size_t m_bandSize = 0, m_ringSize = 0, m_ringTapsSize = 0, m_sampleTapsSize = 0;
};

// Below this many multiply-adds a resize runs on the calling thread alone,
// and below this many output positions times filter radius a weight table.
constexpr double kParallelWork = 1 << 20;
constexpr double kParallelWeights = 4096;
// Strips of output columns: what one strip keeps at a time should fit in
// half a core's level-2 cache; long strips write the output in longer runs.
constexpr double kStripBudgetBytes = 256 * 1024;
constexpr int kMinStripValues = 64;
constexpr int kMaxStripValues = 4096;
// Most rows a band has (kernels::BandRows).
constexpr int kMaxBandRows = 16;

// One resize split into tiles: output rows i0..i1 (row chunks) by output
// columns c0..c1 (strips). Each tile computes the horizontal values it needs
// by itself, band by band, into a ring of intermediate rows that the vertical
// pass reads; tiles that share rows at their edges compute them twice, with
// the same result.
class TiledResize {
public:
    const unsigned char* src;
    int width, height, components, newWidth, newHeight;
    const AxisPlan* horizontal;  // null when the width stays
    const AxisPlan* vertical;    // null when the height stays
    const int* clamp;
    unsigned char* out;

    bool Run() {
        const size_t c = static_cast<size_t>(components);
        m_srcRow = static_cast<size_t>(width) * c;
        m_outRow = static_cast<size_t>(newWidth) * c;
        m_bandRows = kernels::BandRows(components);
        if (m_bandRows > kMaxBandRows) return false;

        double work = 0.0;
        if (horizontal) work += static_cast<double>(height) * m_outRow * horizontal->AverageCount();
        if (vertical) work += static_cast<double>(newHeight) * m_outRow * vertical->AverageCount();
        const int threads = ThreadsForOneFile();
        const bool parallel = threads > 1 && work >= kParallelWork;

        ChooseStrips();
        // Rows split only when there are too few strips to keep every core
        // busy, and never so finely that the shared edge rows dominate.
        m_rowChunks = 1;
        const int rows = vertical ? newHeight : height;
        if (parallel && m_strips < 4 * threads) {
            int chunks = (4 * threads + m_strips - 1) / m_strips;
            if (horizontal && vertical) {
                const double rowsPerOutput = static_cast<double>(height) / newHeight;
                const double minRows = 8.0 * vertical->MaxCount() / rowsPerOutput;
                chunks = std::min(chunks, std::max(1, static_cast<int>(rows / minRows)));
            } else if (horizontal) {
                chunks = std::min(chunks, std::max(1, rows / m_bandRows));
            }
            m_rowChunks = std::max(1, std::min(chunks, rows));
        }

        const size_t tiles = static_cast<size_t>(m_rowChunks) * m_strips;
        tbb::enumerable_thread_specific<TileScratch> scratch;
        std::atomic<bool> failed{false};
        auto runTile = [&](size_t tile) {
            const int chunk = static_cast<int>(tile / m_strips);
            const int strip = static_cast<int>(tile % m_strips);
            const int r0 = Split(rows, m_rowChunks, chunk),
                      r1 = Split(rows, m_rowChunks, chunk + 1);
            const int c0 = Split(newWidth, m_strips, strip),
                      c1 = Split(newWidth, m_strips, strip + 1);
            if (r0 == r1 || c0 == c1) return;
            if (!RunTile(r0, r1, c0, c1, scratch.local())) failed = true;
        };
        // The per-thread scratch and the scheduler allocate as they go;
        // running out of memory there fails the call like any allocation.
        try {
            if (parallel) {
                tbb::parallel_for(
                    tbb::blocked_range<size_t>(0, tiles, 1),
                    [&](const tbb::blocked_range<size_t>& range) {
                        for (size_t tile = range.begin(); tile != range.end(); ++tile) {
                            runTile(tile);
                        }
                    },
                    tbb::simple_partitioner());
            } else {
                for (size_t tile = 0; tile < tiles; ++tile)
                    runTile(tile);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return !failed;
    }

private:
    static int Split(int size, int parts, int part) {
        return static_cast<int>(static_cast<long long>(size) * part / parts);
    }

    // Strips as wide as the core's own cache allows for what one strip
    // keeps: the transposed band of source values and the ring of
    // intermediate rows.
    void ChooseStrips() {
        double bytesPerPixel = 0.0;
        if (horizontal) {
            const double srcPerOutput = static_cast<double>(width) / newWidth;
            bytesPerPixel += srcPerOutput * components * m_bandRows * sizeof(double);
            if (vertical) {
                bytesPerPixel += static_cast<double>(vertical->MaxCount() + m_bandRows + 1) *
                                 components * sizeof(double);
            }
        }
        int pixels = kMaxStripValues / components;
        if (bytesPerPixel > 0.0) {
            pixels = std::min(pixels, static_cast<int>(kStripBudgetBytes / bytesPerPixel));
        }
        pixels = std::max(pixels, std::max(1, kMinStripValues / components));
        m_strips = static_cast<int>((static_cast<long long>(newWidth) + pixels - 1) / pixels);
    }

    bool RunTile(int r0, int r1, int c0, int c1, TileScratch& scratch) const {
        if (horizontal && vertical) return RunBothPasses(r0, r1, c0, c1, scratch);
        if (horizontal) return RunHorizontalOnly(r0, r1, c0, c1, scratch);
        return RunVerticalOnly(r0, r1, c0, c1, scratch);
    }

    kernels::HorizontalBand Band(int c0, int c1, double* bandScratch) const {
        kernels::HorizontalBand band{};
        band.components = components;
        band.srcBegin = horizontal->First(c0);
        band.srcEnd = horizontal->End(c1 - 1);
        band.dstBegin = c0;
        band.dstEnd = c1;
        band.runs = &horizontal->Runs();
        band.scratch = bandScratch;
        return band;
    }

    double* BandScratch(int c0, int c1, TileScratch& scratch) const {
        const int srcPixels = horizontal->End(c1 - 1) - horizontal->First(c0);
        return scratch.Band(kernels::BandScratchDoubles(components, srcPixels));
    }

    // Band rows past the last real one repeat it; their results go nowhere.
    void PointBandAt(int y, int rows, const unsigned char** srcRows) const {
        for (int l = 0; l < m_bandRows; ++l) {
            srcRows[l] = src + static_cast<size_t>(y + std::min(l, rows - 1)) * m_srcRow;
        }
    }

    bool RunBothPasses(int i0, int i1, int c0, int c1, TileScratch& scratch) const {
        const size_t values = static_cast<size_t>(c1 - c0) * components;
        const size_t stride = values + kernels::kRowSlack;
        const int rowsBegin = vertical->First(i0);
        const int rowsEnd = vertical->End(i1 - 1);
        // Rows rowsBegin.. live in slot (row - rowsBegin) % slots; a band
        // never overwrites a row that the current output row still reads.
        // One more slot takes the band rows past the end, which go nowhere.
        const size_t slots =
            std::min<size_t>(static_cast<size_t>(vertical->MaxCount()) + m_bandRows,
                             static_cast<size_t>(rowsEnd - rowsBegin));
        double* bandScratch = BandScratch(c0, c1, scratch);
        double* ring = scratch.Ring((slots + 1) * stride);
        const double** taps = scratch.RingTaps(static_cast<size_t>(vertical->MaxCount()));
        if (!bandScratch || !ring || !taps) return false;
        auto slot = [&](int row) {
            return ring + static_cast<size_t>(row - rowsBegin) % slots * stride;
        };
        double* nowhere = ring + slots * stride;

        const unsigned char* srcRows[kMaxBandRows];
        double* interRows[kMaxBandRows];
        kernels::HorizontalBand band = Band(c0, c1, bandScratch);
        band.srcRows = srcRows;
        band.interRows = interRows;

        int filled = rowsBegin;
        for (int i = i0; i < i1; ++i) {
            while (filled < vertical->End(i)) {
                const int rows = std::min(m_bandRows, rowsEnd - filled);
                PointBandAt(filled, rows, srcRows);
                for (int l = 0; l < m_bandRows; ++l) {
                    interRows[l] = l < rows ? slot(filled + l) : nowhere;
                }
                kernels::FilterBand(band);
                filled += rows;
            }
            const int first = vertical->First(i);
            for (int k = 0; k < vertical->Count(i); ++k)
                taps[k] = slot(first + k);
            kernels::FilterColumns(
                taps, vertical->Weights(i), vertical->Count(i), values,
                out + static_cast<size_t>(i) * m_outRow + static_cast<size_t>(c0) * components,
                clamp);
        }
        return true;
    }

    bool RunHorizontalOnly(int y0, int y1, int c0, int c1, TileScratch& scratch) const {
        const size_t values = static_cast<size_t>(c1 - c0) * components;
        const size_t stride = values + kernels::kRowSlack;
        double* bandScratch = BandScratch(c0, c1, scratch);
        double* bandValues = scratch.Ring(static_cast<size_t>(m_bandRows) * stride);
        if (!bandScratch || !bandValues) return false;
        const unsigned char* srcRows[kMaxBandRows];
        double* interRows[kMaxBandRows];
        for (int l = 0; l < m_bandRows; ++l)
            interRows[l] = bandValues + l * stride;
        kernels::HorizontalBand band = Band(c0, c1, bandScratch);
        band.srcRows = srcRows;
        band.interRows = interRows;
        for (int y = y0; y < y1; y += m_bandRows) {
            const int rows = std::min(m_bandRows, y1 - y);
            PointBandAt(y, rows, srcRows);
            kernels::FilterBand(band);
            for (int l = 0; l < rows; ++l) {
                kernels::ClampRow(interRows[l], values,
                                  out + static_cast<size_t>(y + l) * m_outRow +
                                      static_cast<size_t>(c0) * components,
                                  clamp);
            }
        }
        return true;
    }

    bool RunVerticalOnly(int i0, int i1, int c0, int c1, TileScratch& scratch) const {
        const unsigned char** taps = scratch.SampleTaps(static_cast<size_t>(vertical->MaxCount()));
        if (!taps) return false;
        const size_t column = static_cast<size_t>(c0) * components;
        const size_t values = static_cast<size_t>(c1 - c0) * components;
        for (int i = i0; i < i1; ++i) {
            const int first = vertical->First(i);
            for (int k = 0; k < vertical->Count(i); ++k) {
                taps[k] = src + static_cast<size_t>(first + k) * m_srcRow + column;
            }
            kernels::FilterSampleColumns(taps, vertical->Weights(i), vertical->Count(i), values,
                                         out + static_cast<size_t>(i) * m_outRow + column, clamp);
        }
        return true;
    }

    size_t m_srcRow = 0, m_outRow = 0;
    int m_bandRows = 0, m_strips = 1, m_rowChunks = 1;
};

}  // namespace

CResampler::CResampler() : m_clamp{} {
    for (int n = 0; n < 512; ++n)
        m_clamp[n] = n < 128 ? 0 : (n < 384 ? n - 128 : 255);
}

std::unique_ptr<double[]> CResampler::BuildWeights(int srcSize, int dstSize) const {
    if (srcSize <= 0 || dstSize <= 0) return nullptr;
    const AxisGeometry axis(srcSize, dstSize);
    size_t room = 0;
    if (!MultiplySize(static_cast<size_t>(dstSize), axis.RunCapacity(srcSize), room)) {
        return nullptr;
    }
    std::unique_ptr<double[]> table(NewArray<double>(room));
    if (!table) return nullptr;

    auto buildRun = [&](int i, double* run) {
        int first = 0, count = 0;
        axis.Taps(srcSize, i, first, count);
        const double c = axis.Centre(i);
        double sum = 0.0;
        for (int k = 0; k < count; ++k) {
            run[k] = Lanczos3(axis.filterScale * ((first + k + 0.5) - c));
            sum += run[k];
        }
        if (sum != 0.0 && sum != 1.0) {
            for (int k = 0; k < count; ++k)
                run[k] /= sum;
        }
        return count;
    };

    // Two sines a weight make a large table worth spreading over the cores;
    // each run lands at the same place with the same values either way.
    const bool parallel =
        ThreadsForOneFile() > 1 && static_cast<double>(dstSize) * axis.radius >= kParallelWeights;
    std::unique_ptr<size_t[]> offsets(parallel ? NewArray<size_t>(dstSize) : nullptr);
    if (offsets) {
        size_t offset = 0;
        for (int i = 0; i < dstSize; ++i) {
            int first = 0, count = 0;
            axis.Taps(srcSize, i, first, count);
            offsets[i] = offset;
            offset += static_cast<size_t>(count);
        }
        try {
            tbb::parallel_for(tbb::blocked_range<int>(0, dstSize, 64),
                              [&](const tbb::blocked_range<int>& range) {
                                  for (int i = range.begin(); i != range.end(); ++i) {
                                      buildRun(i, table.get() + offsets[i]);
                                  }
                              });
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    } else {
        double* run = table.get();
        for (int i = 0; i < dstSize; ++i)
            run += buildRun(i, run);
    }
    return table;
}

PixelBlock CResampler::Resample(const unsigned char* pixels, int width, int height, int components,
                                int newWidth, int newHeight) const {
    if (components <= 0 || width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0) {
        return {};
    }
    // The two tables are independent; built side by side, the cores that
    // finish one large table early help with the other.
    std::unique_ptr<double[]> horizontalWeights, verticalWeights;
    auto buildHorizontal = [&] { horizontalWeights = BuildWeights(width, newWidth); };
    auto buildVertical = [&] { verticalWeights = BuildWeights(height, newHeight); };
    const double weightWork =
        static_cast<double>(newWidth) * AxisGeometry(width, newWidth).radius +
        static_cast<double>(newHeight) * AxisGeometry(height, newHeight).radius;
    if (weightWork >= 2 * kParallelWeights && ThreadsForOneFile() > 1) {
        try {
            tbb::parallel_invoke(buildHorizontal, buildVertical);
        } catch (const std::bad_alloc&) {
            return {};
        }
    } else {
        buildHorizontal();
        if (!horizontalWeights) return {};
        buildVertical();
    }
    if (!horizontalWeights || !verticalWeights) return {};

    const size_t outBytes = RasterBlockSize(newWidth, newHeight, components);
    if (outBytes == 0) return {};
    PixelBlock out = PixelBlock::Allocate(outBytes);
    if (out.empty()) return {};

    if (newWidth == width && newHeight == height) {
        std::memcpy(out.data(), pixels, outBytes);
        return out;
    }

    // The intermediate is never held whole, but a size it could not have
    // fails the call all the same.
    size_t intermediate = RasterBlockSize(height, newWidth, components);
    if (intermediate == 0 || !MultiplySize(intermediate, sizeof(double), intermediate)) {
        return {};
    }

    AxisPlan horizontal, vertical;
    if (newWidth != width && !horizontal.Build(width, newWidth, horizontalWeights.get())) {
        return {};
    }
    if (newHeight != height && !vertical.Build(height, newHeight, verticalWeights.get())) {
        return {};
    }

    TiledResize resize{};
    resize.src = pixels;
    resize.width = width;
    resize.height = height;
    resize.components = components;
    resize.newWidth = newWidth;
    resize.newHeight = newHeight;
    resize.horizontal = newWidth != width ? &horizontal : nullptr;
    resize.vertical = newHeight != height ? &vertical : nullptr;
    resize.clamp = m_clamp;
    resize.out = out.data();
    if (!resize.Run()) return {};
    return out;
}

}  // namespace korvane
