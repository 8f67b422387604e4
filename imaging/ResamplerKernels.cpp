// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/ResamplerKernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/ResamplerKernels.h"

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace korvane::resampler_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A quad is four source rows; its transposed form holds, for every source
// value, the four rows' doubles side by side. D4 covers a quad in
// kQuadVectors vectors (one from AVX2 up).
using D4 = hn::CappedTag<double, 4>;
constexpr size_t kLanes4 = hn::MaxLanes(D4());
constexpr size_t kQuadVectors = 4 / kLanes4;
using V4 = hn::Vec<D4>;

// dst[m * 4 + l] = rows[l][m] as a double, for m from 0 to count - 1.
void TransposeQuad(const unsigned char* const* rows, size_t count, double* dst) {
    const D4 d;
    const hn::Rebind<int32_t, D4> di;
    const hn::Rebind<uint8_t, D4> du8;
    size_t m = 0;
    for (; m + kLanes4 <= count; m += kLanes4) {
        const V4 v0 = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(du8, rows[0] + m)));
        const V4 v1 = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(du8, rows[1] + m)));
        const V4 v2 = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(du8, rows[2] + m)));
        const V4 v3 = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(du8, rows[3] + m)));
        hn::StoreInterleaved4(v0, v1, v2, v3, d, dst + m * 4);
    }
    for (; m < count; ++m) {
        for (size_t l = 0; l < 4; ++l)
            dst[m * 4 + l] = rows[l][m];
    }
}

// Hands the lanes of one accumulator (band rows firstRow..) to their rows.
HWY_INLINE void Scatter(const HorizontalBand& band, V4 sums, size_t firstRow, size_t offset) {
    HWY_ALIGN double lanes[kLanes4];
    hn::Store(sums, D4(), lanes);
    for (size_t l = 0; l < kLanes4; ++l)
        band.interRows[firstRow + l][offset] = lanes[l];
}

// Four vectors of four rows each become four rows of four values: row r
// receives (a[r], b[r], c[r], e[r]) at offset. Only for 256-bit quads.
#if HWY_TARGET == HWY_SCALAR
HWY_INLINE void StoreTransposed(const HorizontalBand&, V4, V4, V4, V4, size_t, size_t) {}
#else
HWY_INLINE void StoreTransposed(const HorizontalBand& band, V4 a, V4 b, V4 c, V4 e, size_t firstRow,
                                size_t offset) {
    const D4 d;
    const V4 ab02 = hn::InterleaveLower(d, a, b);
    const V4 ab13 = hn::InterleaveUpper(d, a, b);
    const V4 ce02 = hn::InterleaveLower(d, c, e);
    const V4 ce13 = hn::InterleaveUpper(d, c, e);
    hn::StoreU(hn::ConcatLowerLower(d, ce02, ab02), d, band.interRows[firstRow] + offset);
    hn::StoreU(hn::ConcatLowerLower(d, ce13, ab13), d, band.interRows[firstRow + 1] + offset);
    hn::StoreU(hn::ConcatUpperUpper(d, ce02, ab02), d, band.interRows[firstRow + 2] + offset);
    hn::StoreU(hn::ConcatUpperUpper(d, ce13, ab13), d, band.interRows[firstRow + 3] + offset);
}
#endif

// Row of the band that lane 0 of accumulator s stands for.
template <int kSums>
constexpr size_t FirstRowOf(int s) {
    return static_cast<size_t>(s / static_cast<int>(kQuadVectors)) * 4 +
           static_cast<size_t>(s % static_cast<int>(kQuadVectors)) * kLanes4;
}

// The sums of output pixel i for the band's rows, every tap in order from
// 0.0. kComponents > 0: all components together, each weight broadcast once;
// kComponents == 0: component `only` alone.
template <int kComponents, int kSums>
HWY_INLINE void SumTaps(const HorizontalBand& band, size_t quadStride, int i, int only,
                        V4 (&sums)[kComponents > 0 ? kComponents : 1][kSums]) {
    const D4 d;
    constexpr int kParts = kComponents > 0 ? kComponents : 1;
    const size_t c = static_cast<size_t>(band.components);
    const AxisRuns& runs = *band.runs;
    const int taps = runs.count[i];
    const double* weights = runs.weights + runs.offset[i];
    const double* base = band.scratch + static_cast<size_t>(runs.first[i] - band.srcBegin) * c * 4 +
                         static_cast<size_t>(only) * 4;
    for (int j = 0; j < kParts; ++j) {
        for (int s = 0; s < kSums; ++s)
            sums[j][s] = hn::Zero(d);
    }
    for (int k = 0; k < taps; ++k) {
        const V4 w = hn::Set(d, weights[k]);
        const double* tap = base + static_cast<size_t>(k) * c * 4;
        for (int j = 0; j < kParts; ++j) {
            for (int s = 0; s < kSums; ++s) {
                const size_t at = (s / kQuadVectors) * quadStride + static_cast<size_t>(j) * 4 +
                                  (s % kQuadVectors) * kLanes4;
                sums[j][s] = hn::Add(sums[j][s], hn::Mul(hn::LoadU(d, tap + at), w));
            }
        }
    }
}

// kQuads quads side by side give enough independent sums to hide the
// latency of the additions.
template <int kComponents, int kQuads>
void FilterBandShaped(const HorizontalBand& band) {
    const size_t c = static_cast<size_t>(band.components);
    const size_t values = static_cast<size_t>(band.srcEnd - band.srcBegin) * c;
    const size_t quadStride = values * 4;
    for (size_t q = 0; q < static_cast<size_t>(kQuads); ++q) {
        const unsigned char* rows[4];
        for (size_t l = 0; l < 4; ++l) {
            rows[l] = band.srcRows[q * 4 + l] + static_cast<size_t>(band.srcBegin) * c;
        }
        TransposeQuad(rows, values, band.scratch + q * quadStride);
    }

    constexpr int kSums = kQuads * static_cast<int>(kQuadVectors);
    constexpr bool kWide = kLanes4 == 4;
    int i = band.dstBegin;
    if constexpr (kComponents == 1 && kWide) {
        // Four adjacent outputs at a time, stored as four values per row.
        V4 group[4][1][kSums];
        for (; i + 4 <= band.dstEnd; i += 4) {
            for (int g = 0; g < 4; ++g)
                SumTaps<1, kSums>(band, quadStride, i + g, 0, group[g]);
            const size_t offset = static_cast<size_t>(i - band.dstBegin);
            for (int s = 0; s < kSums; ++s) {
                StoreTransposed(band, group[0][0][s], group[1][0][s], group[2][0][s],
                                group[3][0][s], FirstRowOf<kSums>(s), offset);
            }
        }
    }
    for (; i < band.dstEnd; ++i) {
        const size_t offset = static_cast<size_t>(i - band.dstBegin) * c;
        if constexpr (kComponents == 3 || kComponents == 4) {
            V4 sums[kComponents][kSums];
            SumTaps<kComponents, kSums>(band, quadStride, i, 0, sums);
            for (int s = 0; s < kSums; ++s) {
                if constexpr (kWide) {
                    // With three components the fourth value lands on the
                    // next pixel's first one, which is written after it;
                    // rows have room for the last pixel's.
                    const V4 fourth = kComponents == 4 ? sums[kComponents - 1][s] : hn::Zero(D4());
                    StoreTransposed(band, sums[0][s], sums[1][s], sums[2][s], fourth,
                                    FirstRowOf<kSums>(s), offset);
                } else {
                    for (int j = 0; j < kComponents; ++j) {
                        Scatter(band, sums[j][s], FirstRowOf<kSums>(s), offset + j);
                    }
                }
            }
        } else {
            for (size_t j = 0; j < c; ++j) {
                V4 sums[1][kSums];
                SumTaps<0, kSums>(band, quadStride, i, static_cast<int>(j), sums);
                for (int s = 0; s < kSums; ++s) {
                    Scatter(band, sums[0][s], FirstRowOf<kSums>(s), offset + j);
                }
            }
        }
    }
}

void FilterBandPerTarget(const HorizontalBand& band) {
    switch (band.components) {
        case 1:
            return FilterBandShaped<1, 4>(band);
        case 3:
            return FilterBandShaped<3, 2>(band);
        case 4:
            return FilterBandShaped<4, 2>(band);
        default:
            return FilterBandShaped<0, 2>(band);
    }
}

// The rows a vertical pass reads, vectors of values from column x of tap k's
// row: intermediate doubles, or 8-bit samples taken as doubles unchanged.
struct DoubleRows {
    const double* const* rows;
    template <class D>
    hn::Vec<D> Load(D d, int k, size_t x) const {
        return hn::LoadU(d, rows[k] + x);
    }
    double Value(int k, size_t x) const { return rows[k][x]; }
};

struct SampleRows {
    const unsigned char* const* rows;
    template <class D>
    hn::Vec<D> Load(D d, int k, size_t x) const {
        const hn::Rebind<int32_t, D> di;
        const hn::Rebind<uint8_t, D> du8;
        return hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(du8, rows[k] + x)));
    }
    double Value(int k, size_t x) const { return rows[k][x]; }
};

template <class D>
void StoreSamples(D, hn::Vec<D> sums, unsigned char* out) {
    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<uint8_t, D> du8;
    // Truncation toward zero, then saturation to 0..255: the clamp table's map.
    hn::StoreU(hn::DemoteTo(du8, hn::DemoteTo(di, sums)), du8, out);
}

template <class Rows>
void FilterColumnsShaped(const Rows& rows, const double* weights, int taps, size_t count,
                         unsigned char* out, const int* clamp) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const size_t n = hn::Lanes(d);
    size_t x = 0;
    for (; x + 4 * n <= count; x += 4 * n) {
        V s0 = hn::Zero(d), s1 = hn::Zero(d), s2 = hn::Zero(d), s3 = hn::Zero(d);
        for (int k = 0; k < taps; ++k) {
            const V w = hn::Set(d, weights[k]);
            s0 = hn::Add(s0, hn::Mul(rows.Load(d, k, x), w));
            s1 = hn::Add(s1, hn::Mul(rows.Load(d, k, x + n), w));
            s2 = hn::Add(s2, hn::Mul(rows.Load(d, k, x + 2 * n), w));
            s3 = hn::Add(s3, hn::Mul(rows.Load(d, k, x + 3 * n), w));
        }
        StoreSamples(d, s0, out + x);
        StoreSamples(d, s1, out + x + n);
        StoreSamples(d, s2, out + x + 2 * n);
        StoreSamples(d, s3, out + x + 3 * n);
    }
    for (; x + n <= count; x += n) {
        V s = hn::Zero(d);
        for (int k = 0; k < taps; ++k) {
            s = hn::Add(s, hn::Mul(rows.Load(d, k, x), hn::Set(d, weights[k])));
        }
        StoreSamples(d, s, out + x);
    }
    for (; x < count; ++x) {
        double s = 0.0;
        for (int k = 0; k < taps; ++k)
            s += rows.Value(k, x) * weights[k];
        out[x] = ClampSample(clamp, s);
    }
}

void FilterColumnsPerTarget(const double* const* rows, const double* weights, int taps,
                            size_t count, unsigned char* out, const int* clamp) {
    FilterColumnsShaped(DoubleRows{rows}, weights, taps, count, out, clamp);
}

void ClampRowPerTarget(const double* values, size_t count, unsigned char* out, const int* clamp) {
    const hn::ScalableTag<double> d;
    const size_t n = hn::Lanes(d);
    size_t x = 0;
    for (; x + n <= count; x += n)
        StoreSamples(d, hn::LoadU(d, values + x), out + x);
    for (; x < count; ++x)
        out[x] = ClampSample(clamp, values[x]);
}

void FilterSampleColumnsPerTarget(const unsigned char* const* rows, const double* weights, int taps,
                                  size_t count, unsigned char* out, const int* clamp) {
    FilterColumnsShaped(SampleRows{rows}, weights, taps, count, out, clamp);
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::resampler_kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::resampler_kernels {

HWY_EXPORT(FilterBandPerTarget);
HWY_EXPORT(FilterColumnsPerTarget);
HWY_EXPORT(FilterSampleColumnsPerTarget);
HWY_EXPORT(ClampRowPerTarget);

// Quads per band as chosen in FilterBandPerTarget.
int BandRows(int components) {
    return components == 1 ? 16 : 8;
}

size_t BandScratchDoubles(int components, int srcPixels) {
    return static_cast<size_t>(BandRows(components)) * static_cast<size_t>(srcPixels) *
           static_cast<size_t>(components);
}

void FilterBand(const HorizontalBand& band) {
    HWY_DYNAMIC_DISPATCH(FilterBandPerTarget)(band);
}

void FilterColumns(const double* const* rows, const double* weights, int taps, size_t count,
                   unsigned char* out, const int* clamp) {
    HWY_DYNAMIC_DISPATCH(FilterColumnsPerTarget)(rows, weights, taps, count, out, clamp);
}

void ClampRow(const double* values, size_t count, unsigned char* out, const int* clamp) {
    HWY_DYNAMIC_DISPATCH(ClampRowPerTarget)(values, count, out, clamp);
}

void FilterSampleColumns(const unsigned char* const* rows, const double* weights, int taps,
                         size_t count, unsigned char* out, const int* clamp) {
    HWY_DYNAMIC_DISPATCH(FilterSampleColumnsPerTarget)(rows, weights, taps, count, out, clamp);
}

}  // namespace korvane::resampler_kernels
#endif
