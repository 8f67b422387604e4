// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
// foreach_target includes this file again by this path, once for each further instruction set, so
// the path must follow the file if it moves. What lies between HWY_BEFORE_NAMESPACE and
// HWY_AFTER_NAMESPACE is compiled on each pass, in a namespace of its own; the constants and the
// dispatchers at the end must appear once, hence their guards.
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

// The weights add up to 65536, so a grey pixel keeps its value: white gives 255 * 65536 + 32768 =
// 16744448, which shifts down to 255. Full red alone gives 255 * 19595 + 32768 = 5029493, hence
// 76. No sum leaves 32 bits.
void LumaOfRgbPerTarget(const uint8_t* rgb, size_t count, uint8_t* luma) {
    const hn::ScalableTag<uint32_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t lanes = hn::Lanes(d);
    const auto kr = hn::Set(d, 19595), kg = hn::Set(d, 38470), kb = hn::Set(d, 7471);
    const auto half = hn::Set(d, 32768);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        hn::Vec<decltype(d8)> r, g, b;
        hn::LoadInterleaved3(d8, rgb + 3 * i, r, g, b);
        const auto sum =
            hn::Add(hn::Add(hn::Mul(hn::PromoteTo(d, r), kr), hn::Mul(hn::PromoteTo(d, g), kg)),
                    hn::Add(hn::Mul(hn::PromoteTo(d, b), kb), half));
        // At most 255 after the shift: as a signed lane it narrows exactly.
        const auto y = hn::BitCast(hn::RebindToSigned<decltype(d)>(), hn::ShiftRight<16>(sum));
        hn::StoreU(hn::DemoteTo(d8, y), d8, luma + i);
    }
    // The pixels short of a full vector, by the same integer formula, so the result does not
    // depend on the vector length.
    for (; i < count; ++i) {
        const uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        luma[i] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    }
}

// One row adds at most 2 * 255 * 255 = 130050 to a column of squares, so a window of 7 rows
// reaches 910350, far inside an int32_t.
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
        hn::StoreU(
            hn::Add(hn::LoadU(d, sums.squares + x), hn::Add(hn::Mul(va, va), hn::Mul(vb, vb))), d,
            sums.squares + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.ab + x), hn::Mul(va, vb)), d, sums.ab + x);
    }
    for (; x < width; ++x) {
        const int32_t va = rowA[x], vb = rowB[x];
        sums.a[x] += va;
        sums.b[x] += vb;
        sums.squares[x] += va * va + vb * vb;
        sums.ab[x] += va * vb;
    }
}

// The update is exact because the sums are integers: after any number of moves a column equals
// what AddRow would build afresh from the window's rows. The leaving row must be one that was
// added before.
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
        const auto entering = hn::Add(hn::Mul(ea, ea), hn::Mul(eb, eb));
        const auto leaving = hn::Add(hn::Mul(la, la), hn::Mul(lb, lb));
        hn::StoreU(hn::Add(hn::LoadU(d, sums.squares + x), hn::Sub(entering, leaving)), d,
                   sums.squares + x);
        hn::StoreU(hn::Add(hn::LoadU(d, sums.ab + x), hn::Sub(hn::Mul(ea, eb), hn::Mul(la, lb))), d,
                   sums.ab + x);
    }
    for (; x < width; ++x) {
        const int32_t ea = enterA[x], eb = enterB[x], la = leaveA[x], lb = leaveB[x];
        sums.a[x] += ea - la;
        sums.b[x] += eb - lb;
        sums.squares[x] += ea * ea + eb * eb - (la * la + lb * lb);
        sums.ab[x] += ea * eb - la * lb;
    }
}

// With N samples in the window, the means are S/N and the sample
// covariances (N Sxy - Sx Sy) / (N (N - 1)); multiplied out, the SSIM of
// one window is the quotient of four integer factors (each scaled by
// 10000), exact in a double.
double WindowValue(int32_t a, int32_t b, int32_t squares, int32_t ab, int32_t n) {
    const double c1 = kC1Scaled * n * n;
    // In a 7 x 7 window a and b reach at most 49 * 255 = 12495, so a * a + b * b is at most
    // 312250050 and fits an int32_t; times 10000 it is still far below 2^53.
    const double lumaNumerator = 10000.0 * (2 * a * b) + c1;
    const double lumaDenominator = 10000.0 * (a * a + b * b) + c1;
    // With one sample n - 1 and the covariance are both 0, and the structure term would be 0 / 0.
    if (n == 1) return lumaNumerator / lumaDenominator;
    const double c2 = kC2Scaled * n * (n - 1);
    const double structureNumerator = 10000.0 * (2 * (n * ab - a * b)) + c2;
    const double structureDenominator = 10000.0 * (n * squares - (a * a + b * b)) + c2;
    // Equal windows make both numerators equal their denominators, so the value is exactly 1. Flat
    // 7 x 7 windows of 100 and 110 have no variance: the structure factors cancel and the luma
    // term gives 528376125025 / 530777125025, about 0.9955.
    return (lumaNumerator * structureNumerator) / (lumaDenominator * structureDenominator);
}

// One vector of centres from column x on, for a window of `window`
// columns (a constant for the usual 7, so the sums unroll).
template <int kFixedWindow>
HWY_INLINE void WindowValuesAt(const ColumnSums& sums, int window, int x, double* values) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<int32_t, decltype(df)> d;
    const int columns = kFixedWindow > 0 ? kFixedWindow : window;
    const int32_t n = columns * columns;
    // Lane i adds columns x + i to x + i + columns - 1. The last load ends at x + lanes + columns
    // - 2, which stays inside the row because TileSums keeps end at or below width - window + 1.
    auto windowSum = [&](const int32_t* column) {
        auto sum = hn::LoadU(d, column + x);
        for (int k = 1; k < columns; ++k)
            sum = hn::Add(sum, hn::LoadU(d, column + x + k));
        return sum;
    };
    const auto vn = hn::Set(d, n);
    const auto scale = hn::Set(df, 10000.0);
    const auto c1 = hn::Set(df, kC1Scaled * n * n);
    const auto c2 = hn::Set(df, kC2Scaled * n * (n - 1));
    const auto a = windowSum(sums.a), b = windowSum(sums.b);
    const auto squares = windowSum(sums.squares), ab = windowSum(sums.ab);
    const auto productAB = hn::Mul(a, b);
    const auto meanTerm = hn::Add(productAB, productAB);
    const auto meanSquares = hn::Add(hn::Mul(a, a), hn::Mul(b, b));
    const auto covariance = hn::Sub(hn::Mul(vn, ab), productAB);
    const auto variances = hn::Sub(hn::Mul(vn, squares), meanSquares);
    // Each product below is an exact integer, so the order of the rounding
    // steps cannot matter until the last three operations.
    const auto lumaNumerator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, meanTerm)), c1);
    const auto lumaDenominator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, meanSquares)), c1);
    const auto structureNumerator =
        hn::Add(hn::Mul(scale, hn::PromoteTo(df, hn::Add(covariance, covariance))), c2);
    const auto structureDenominator = hn::Add(hn::Mul(scale, hn::PromoteTo(df, variances)), c2);
    // These products can pass 2^53 and round, so they must be paired as in WindowValue; another
    // order could give other last bits than the scalar loop.
    hn::StoreU(hn::Div(hn::Mul(lumaNumerator, structureNumerator),
                       hn::Mul(lumaDenominator, structureDenominator)),
               df, values);
}

// Vectors take the whole steps and WindowValue the rest, so the vector length decides which path a
// centre goes through, and both must agree to the last bit. With 4 lanes and 10 centres, two
// vectors cover 8 and the loop the last 2. Results are stored from values[0], whatever first is.
void WindowValuesPerTarget(const ColumnSums& sums, int window, int first, int end, double* values) {
    const hn::ScalableTag<double> df;
    const int lanes = static_cast<int>(hn::Lanes(df));
    int x = first;
    // A window of 1 takes neither branch: WindowValuesAt has no case for n = 1, so its centres go
    // to the scalar loop.
    if (window == 7) {
        for (; x + lanes <= end; x += lanes)
            WindowValuesAt<7>(sums, window, x, values + (x - first));
    } else if (window > 1) {
        for (; x + lanes <= end; x += lanes)
            WindowValuesAt<0>(sums, window, x, values + (x - first));
    }
    const int32_t n = window * window;
    for (; x < end; ++x) {
        int32_t a = 0, b = 0, squares = 0, ab = 0;
        for (int k = 0; k < window; ++k) {
            a += sums.a[x + k];
            b += sums.b[x + k];
            squares += sums.squares[x + k];
            ab += sums.ab[x + k];
        }
        values[x - first] = WindowValue(a, b, squares, ab, n);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::metric
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::metric {

// Each export makes a table of one function's per-target versions, from which HWY_DYNAMIC_DISPATCH
// picks by the processor's abilities at run time.
HWY_EXPORT(LumaOfRgbPerTarget);
HWY_EXPORT(AddRowPerTarget);
HWY_EXPORT(MoveWindowPerTarget);
HWY_EXPORT(WindowValuesPerTarget);

void LumaOfRgb(const uint8_t* rgb, size_t count, uint8_t* luma) {
    HWY_DYNAMIC_DISPATCH(LumaOfRgbPerTarget)(rgb, count, luma);
}

void AddRow(const uint8_t* rowA, const uint8_t* rowB, int width, const ColumnSums& sums) {
    HWY_DYNAMIC_DISPATCH(AddRowPerTarget)(rowA, rowB, width, sums);
}

void MoveWindow(const uint8_t* enterA, const uint8_t* enterB, const uint8_t* leaveA,
                const uint8_t* leaveB, int width, const ColumnSums& sums) {
    HWY_DYNAMIC_DISPATCH(MoveWindowPerTarget)(enterA, enterB, leaveA, leaveB, width, sums);
}

// One dispatch serves a whole chunk of centres, so its indirect call is paid once for up to 512
// values from TileSums.
void WindowValues(const ColumnSums& sums, int window, int first, int end, double* values) {
    HWY_DYNAMIC_DISPATCH(WindowValuesPerTarget)(sums, window, first, end, values);
}

}  // namespace korvane::metric
#endif
