// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/metric/SsimRows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/metric/SsimRows.h"

#include <cstddef>

#ifndef KORVANE_METRIC_SSIM_CONSTANTS
#define KORVANE_METRIC_SSIM_CONSTANTS
namespace korvane::metric {
// K1 = 0.01 and K2 = 0.03 of a 255 range, squared, times 10000 so that the
// constants are integers: C1 = 6.5025, C2 = 58.5225.
inline constexpr double kC1Scaled = 65025.0;
inline constexpr double kC2Scaled = 585225.0;
}  // namespace korvane::metric
#endif

HWY_BEFORE_NAMESPACE();
namespace korvane::metric {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void AddRowPerTarget(const uint8_t* rowA, const uint8_t* rowB, int width, const ColumnSums& sums) {
    const hn::ScalableTag<int32_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto va = hn::PromoteTo(d, hn::LoadU(d8, rowA + x));
        const auto vb = hn::PromoteTo(d, hn::LoadU(d8, rowB + x));
        hn::StoreU(hn::Add(hn::LoadU(d, sums.a + x), va), d, sums.a + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.b + x), vb), d, sums.b + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.aa + x), hn::Mul(va, va)), d, sums.aa + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.bb + x), hn::Mul(vb, vb)), d, sums.bb + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.ab + x), hn::Mul(va, vb)), d, sums.ab + x);
    }
    for (; x < width; ++x) {
        const int32_t va = rowA[x], vb = rowB[x];
        sums.a[x] += va;
        sums.b[x] += vb;
        sums.aa[x] += va * va;
        sums.bb[x] += vb * vb;
        sums.ab[x] += va * vb;
    }
}

void MoveWindowPerTarget(const uint8_t* enterA, const uint8_t* enterB, const uint8_t* leaveA,
                         const uint8_t* leaveB, int width, const ColumnSums& sums) {
    const hn::ScalableTag<int32_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto ea = hn::PromoteTo(d, hn::LoadU(d8, enterA + x));
        const auto eb = hn::PromoteTo(d, hn::LoadU(d8, enterB + x));
        const auto la = hn::PromoteTo(d, hn::LoadU(d8, leaveA + x));
        const auto lb = hn::PromoteTo(d, hn::LoadU(d8, leaveB + x));
        hn::StoreU(hn::Add(hn::LoadU(d, sums.a + x), hn::Sub(ea, la)), d, sums.a + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.b + x), hn::Sub(eb, lb)), d, sums.b + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.aa + x), hn::Sub(hn::Mul(ea, ea), hn::Mul(la, la))), d,
                   sums.aa + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.bb + x), hn::Sub(hn::Mul(eb, eb), hn::Mul(lb, lb))), d,
                   sums.bb + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.ab + x), hn::Sub(hn::Mul(ea, eb), hn::Mul(la, lb))), d,
                   sums.ab + x);
    }
    for (; x < width; ++x) {
        const int32_t ea = enterA[x], eb = enterB[x], la = leaveA[x], lb = leaveB[x];
        sums.a[x] += ea - la;
        sums.b[x] += eb - lb;
        sums.aa[x] += ea * ea - la * la;
        sums.bb[x] += eb * eb - lb * lb;
        sums.ab[x] += ea * eb - la * lb;
    }
}

// With N samples in the window, the means are S/N and the sample
// covariances (N Sxy - Sx Sy) / (N (N - 1)); multiplied out, the SSIM of
// one window is the quotient of four integer factors (each scaled by
// 10000), exact in a double.
double WindowValue(int32_t a, int32_t b, int32_t aa, int32_t bb, int32_t ab, int32_t n) {
    const double c1 = kC1Scaled * n * n;
    const double lumaNumerator = 10000.0 * (2 * a * b) + c1;
    const double lumaDenominator = 10000.0 * (a * a + b * b) + c1;
    if (n == 1) return lumaNumerator / lumaDenominator;
    const double c2 = kC2Scaled * n * (n - 1);
    const double structureNumerator = 10000.0 * (2 * (n * ab - a * b)) + c2;
    const double structureDenominator = 10000.0 * (n * aa - a * a + n * bb - b * b) + c2;
    return (lumaNumerator * structureNumerator) / (lumaDenominator * structureDenominator);
}

void WindowValuesPerTarget(const ColumnSums& sums, int window, int first, int end, double* values) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<int32_t, decltype(df)> d;
    const int lanes = static_cast<int>(hn::Lanes(df));
    const int32_t n = window * window;
    // Window sums of one vector of centres: `window` column sums from x on.
    auto windowSum = [&](const int32_t* column, int x) {
        auto sum = hn::LoadU(d, column + x);
        for (int k = 1; k < window; ++k)
            sum = hn::Add(sum, hn::LoadU(d, column + x + k));
        return sum;
    };
    const auto vn = hn::Set(d, n);
    const auto two = hn::Set(d, 2);
    const auto scale = hn::Set(df, 10000.0);
    const auto c1 = hn::Set(df, kC1Scaled * n * n);
    const auto c2 = hn::Set(df, kC2Scaled * n * (n - 1));
    int x = first;
    for (; n > 1 && x + lanes <= end; x += lanes) {
        const auto a = windowSum(sums.a, x), b = windowSum(sums.b, x);
        const auto aa = windowSum(sums.aa, x), bb = windowSum(sums.bb, x);
        const auto ab = windowSum(sums.ab, x);
        const auto productAB = hn::Mul(a, b);
        const auto meanTerm = hn::Mul(two, productAB);
        const auto meanSquares = hn::Add(hn::Mul(a, a), hn::Mul(b, b));
        const auto covariance = hn::Mul(two, hn::Sub(hn::Mul(vn, ab), productAB));
        const auto variances = hn::Add(hn::Sub(hn::Mul(vn, aa), hn::Mul(a, a)),
                                       hn::Sub(hn::Mul(vn, bb), hn::Mul(b, b)));
        // Each product below is an exact integer, so the order of the
        // rounding steps cannot matter until the last three operations.
        const auto lumaNumerator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, meanTerm)), c1);
        const auto lumaDenominator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, meanSquares)), c1);
        const auto structureNumerator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, covariance)), c2);
        const auto structureDenominator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, variances)), c2);
        hn::StoreU(hn::Div(hn::Mul(lumaNumerator, structureNumerator),
                           hn::Mul(lumaDenominator, structureDenominator)),
                   df, values + (x - first));
    }
    for (; x < end; ++x) {
        int32_t a = 0, b = 0, aa = 0, bb = 0, ab = 0;
        for (int k = 0; k < window; ++k) {
            a += sums.a[x + k];
            b += sums.b[x + k];
            aa += sums.aa[x + k];
            bb += sums.bb[x + k];
            ab += sums.ab[x + k];
        }
        values[x - first] = WindowValue(a, b, aa, bb, ab, n);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::metric
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::metric {

HWY_EXPORT(AddRowPerTarget);
HWY_EXPORT(MoveWindowPerTarget);
HWY_EXPORT(WindowValuesPerTarget);

void AddRow(const uint8_t* rowA, const uint8_t* rowB, int width, const ColumnSums& sums) {
    HWY_DYNAMIC_DISPATCH(AddRowPerTarget)(rowA, rowB, width, sums);
}

void MoveWindow(const uint8_t* enterA, const uint8_t* enterB, const uint8_t* leaveA,
                const uint8_t* leaveB, int width, const ColumnSums& sums) {
    HWY_DYNAMIC_DISPATCH(MoveWindowPerTarget)(enterA, enterB, leaveA, leaveB, width, sums);
}

void WindowValues(const ColumnSums& sums, int window, int first, int end, double* values) {
    HWY_DYNAMIC_DISPATCH(WindowValuesPerTarget)(sums, window, first, end, values);
}

}  // namespace korvane::metric
#endif
