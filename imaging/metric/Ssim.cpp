#include "imaging/metric/Ssim.h"

#include "imaging/LibJpegGlue.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>

namespace korvane::metric {

namespace {

constexpr int kTileRows = 32;
constexpr int kWindow = 7;

// K1 = 0.01 and K2 = 0.03 of a 255 range, squared, times 10000 so that the
// constants are integers: C1 = 6.5025, C2 = 58.5225.
constexpr int64_t kC1Scaled = 65025;
constexpr int64_t kC2Scaled = 585225;

// The sums of one window: both planes, their squares and their product.
struct WindowSums {
    int64_t a = 0, b = 0, aa = 0, bb = 0, ab = 0;
};

// With N samples in the window, the means are S/N and the sample
// covariances (N Sxy - Sx Sy) / (N (N - 1)); multiplied out, the SSIM of
// one window is the quotient of four integer factors (each scaled by
// 10000), exact in a double.
double WindowSsim(const WindowSums& s, int64_t n) {
    const int64_t meanTerm = 2 * s.a * s.b;
    const int64_t meanSquares = s.a * s.a + s.b * s.b;
    const int64_t c1 = kC1Scaled * n * n;
    const double lumaNumerator = static_cast<double>(10000 * meanTerm + c1);
    const double lumaDenominator = static_cast<double>(10000 * meanSquares + c1);
    if (n == 1) return lumaNumerator / lumaDenominator;
    const int64_t c2 = kC2Scaled * n * (n - 1);
    const int64_t covariance = 2 * (n * s.ab - s.a * s.b);
    const int64_t variances = n * s.aa - s.a * s.a + n * s.bb - s.b * s.b;
    const double structureNumerator = static_cast<double>(10000 * covariance + c2);
    const double structureDenominator = static_cast<double>(10000 * variances + c2);
    return (lumaNumerator * structureNumerator) / (lumaDenominator * structureDenominator);
}

// The sum of the values of the centres in rows [first, last), in order.
double TileSum(const LumaPlane& a, const LumaPlane& b, int window, int first, int last) {
    const int radius = window / 2;
    const int width = a.width;
    const int64_t n = int64_t{window} * window;
    // Column sums over the window's rows, kept up to date as the centre
    // row moves down.
    std::vector<WindowSums> columns(static_cast<size_t>(width));
    auto addRow = [&](int y, int sign) {
        const uint8_t* rowA = a.samples.data() + static_cast<size_t>(y) * width;
        const uint8_t* rowB = b.samples.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int64_t va = rowA[x], vb = rowB[x];
            WindowSums& c = columns[static_cast<size_t>(x)];
            c.a += sign * va;
            c.b += sign * vb;
            c.aa += sign * va * va;
            c.bb += sign * vb * vb;
            c.ab += sign * va * vb;
        }
    };
    for (int y = first - radius; y <= first + radius; ++y)
        addRow(y, 1);
    double sum = 0.0;
    for (int y = first; y < last; ++y) {
        if (y > first) {
            addRow(y - radius - 1, -1);
            addRow(y + radius, 1);
        }
        WindowSums sums;
        for (int x = 0; x < window; ++x) {
            const WindowSums& c = columns[static_cast<size_t>(x)];
            sums.a += c.a;
            sums.b += c.b;
            sums.aa += c.aa;
            sums.bb += c.bb;
            sums.ab += c.ab;
        }
        for (int x = radius;; ++x) {
            sum += WindowSsim(sums, n);
            if (x + radius + 1 >= width) break;
            const WindowSums& in = columns[static_cast<size_t>(x + radius + 1)];
            const WindowSums& out = columns[static_cast<size_t>(x - radius)];
            sums.a += in.a - out.a;
            sums.b += in.b - out.b;
            sums.aa += in.aa - out.aa;
            sums.bb += in.bb - out.bb;
            sums.ab += in.ab - out.ab;
        }
    }
    return sum;
}

}  // namespace

LumaPlane LumaOf(const Raster& raster) {
    LumaPlane plane;
    if (raster.pixels.empty() || raster.width <= 0 || raster.height <= 0) return plane;
    const size_t count = static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height);
    const unsigned char* pixels = raster.pixels.data();
    if (raster.colorSpace == ColorSpace::Grayscale && raster.components == 1) {
        plane.samples.assign(pixels, pixels + count);
    } else if (raster.colorSpace == ColorSpace::Rgb && raster.components == 3) {
        plane.samples.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t r = pixels[3 * i], g = pixels[3 * i + 1], bl = pixels[3 * i + 2];
            plane.samples[i] =
                static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * bl + 32768) >> 16);
        }
    } else {
        return plane;
    }
    plane.width = raster.width;
    plane.height = raster.height;
    return plane;
}

namespace {

bool ReadLuma(jpeg_decompress_struct& cinfo, libjpeg::ErrorManager& error,
              const std::vector<unsigned char>& jpeg, LumaPlane& plane) {
    if (setjmp(error.jumpBack)) return false;
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    plane.width = static_cast<int>(cinfo.output_width);
    plane.height = static_cast<int>(cinfo.output_height);
    plane.samples.resize(static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            plane.samples.data() + static_cast<size_t>(cinfo.output_scanline) * plane.width;
        if (jpeg_read_scanlines(&cinfo, &row, 1) == 0) break;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

LumaPlane DecodeLuma(const std::vector<unsigned char>& jpeg, std::string& reason) {
    LumaPlane plane;
    jpeg_decompress_struct cinfo;
    libjpeg::ErrorManager error;
    cinfo.err = &error.pub;
    libjpeg::InstallErrorManager(error);
    jpeg_create_decompress(&cinfo);
    const bool done = ReadLuma(cinfo, error, jpeg, plane);
    jpeg_destroy_decompress(&cinfo);
    if (!done) {
        reason = error.message;
        return {};
    }
    return plane;
}

double MeanSsim(const LumaPlane& a, const LumaPlane& b) {
    if (a.width != b.width || a.height != b.height || a.width <= 0 || a.height <= 0 ||
        a.samples.size() != b.samples.size())
        return -1.0;
    int window = std::min({kWindow, a.width, a.height});
    if (window % 2 == 0) --window;
    const int radius = window / 2;
    const int firstRow = radius;
    const int endRow = a.height - radius;
    const int tiles = (endRow - firstRow + kTileRows - 1) / kTileRows;
    std::vector<double> tileSums(static_cast<size_t>(tiles));
    tbb::parallel_for(0, tiles, [&](int tile) {
        const int first = firstRow + tile * kTileRows;
        const int last = std::min(endRow, first + kTileRows);
        tileSums[static_cast<size_t>(tile)] = TileSum(a, b, window, first, last);
    });
    double sum = 0.0;
    for (const double tileSum : tileSums)
        sum += tileSum;
    const double centres =
        static_cast<double>(endRow - firstRow) * static_cast<double>(a.width - 2 * radius);
    return sum / centres;
}

}  // namespace korvane::metric
