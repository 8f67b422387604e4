/*
 * Resizes interleaved 8-bit samples with a three-lobed Lanczos filter, first across the width and
 * then down the height. AxisWeights works out which source samples feed each output position of
 * one axis and how strongly, and Resample builds one for each axis that changes. Between the
 * passes the samples stay unrounded doubles; ClampTable turns them into bytes at the very end.
 * Floating-point sums depend on their order, so reordering the tap loops can change output bytes.
 */
#include "tests/support/ScalarResampler.h"

#include <cmath>
#include <cstddef>

namespace scalar_reference {
namespace {

constexpr double kPi = 3.141592653589793;

double Lanczos3(double t) {
    // The formula would divide zero by zero here; 1 is its limit.
    if (t == 0.0) return 1.0;
    if (std::fabs(t) >= 3.0) return 0.0;
    return 3.0 * std::sin(kPi * t) * std::sin(kPi * t / 3.0) / ((kPi * t) * (kPi * t));
}

// The taps and normalised weights of every output position of one axis.
struct AxisWeights {
    // Output position i reads count[i] source samples from first[i] on, with weights starting at
    // weights[offset[i]]. Runs are cut short at the image edges, so their lengths differ and
    // offset is needed to find them.
    std::vector<int> first, count;
    std::vector<size_t> offset;
    std::vector<double> weights;

    AxisWeights(int src, int dst) {
        const double scale = static_cast<double>(dst) / static_cast<double>(src);
        // Shrinking stretches the filter over more source samples, while enlarging keeps the
        // radius at 3. For 8 samples to 4, scale is 0.5 and radius 6. Position 0 then has its
        // centre c at 1, low -4.5 and high 7.5, which gives samples 0 to 6.
        const double filterScale = scale < 1.0 ? scale : 1.0;
        const double radius = 3.0 / filterScale;
        for (int i = 0; i < dst; ++i) {
            const double c = (i + 0.5) / scale;
            const double low = c - radius + 0.5;
            const double high = c + radius + 0.5;
            const int f = static_cast<int>(low > 0.0 ? low : 0.0);
            const int end = static_cast<int>(high < src ? high : static_cast<double>(src));
            const int n = end - f;
            first.push_back(f);
            count.push_back(n);
            offset.push_back(weights.size());

            double sum = 0.0;
            for (int k = 0; k < n; ++k) {
                // Sample f + k has its centre half a sample further on. In the example above, the
                // first tap is at 0.5 * (0.5 - 1) = -0.25.
                const double w = Lanczos3(filterScale * ((f + k + 0.5) - c));
                weights.push_back(w);
                sum += w;
            }
            // Scaling the run to a sum of 1 keeps flat areas at their level, also at the edges
            // where taps are missing. A zero sum is left alone, as it cannot be divided by.
            if (sum != 0.0 && sum != 1.0) {
                for (int k = 0; k < n; ++k)
                    weights[offset.back() + k] /= sum;
            }
        }
    }
};

// Truncation toward zero, then the 512-entry table: entry n + 128 is n
// clamped to 0..255 for n from -128 to 383.
struct ClampTable {
    int entry[512];
    ClampTable() {
        for (int n = 0; n < 512; ++n)
            entry[n] = n < 128 ? 0 : (n < 384 ? n - 128 : 255);
    }
    unsigned char operator()(double v) const {
        // The filter has negative weights, so sums can fall below 0 or rise above 255. Truncation
        // makes 254.9 into 254 and -0.7 into 0, while 300.6 reaches entry 428, which holds 255.
        // The range tests must precede the cast, since they keep the index within 0 to 511.
        const double n = std::trunc(v);
        if (n < -128.0) return 0;
        if (n > 383.0) return 255;
        return static_cast<unsigned char>(entry[static_cast<int>(n) + 128]);
    }
};

}  // namespace

std::vector<double> Weights(int srcSize, int dstSize) {
    return AxisWeights(srcSize, dstSize).weights;
}

std::vector<unsigned char> Resample(const unsigned char* pixels, int width, int height,
                                    int components, int newWidth, int newHeight) {
    // Checked before the casts to size_t, which would turn a negative size into a huge one.
    if (components <= 0 || width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0) {
        return {};
    }
    const size_t C = static_cast<size_t>(components);
    const size_t W = static_cast<size_t>(width), H = static_cast<size_t>(height);
    const size_t NW = static_cast<size_t>(newWidth), NH = static_cast<size_t>(newHeight);
    const ClampTable clamp;

    // With both sizes unchanged the samples are copied without passing through the filter or the
    // clamp.
    if (newWidth == width && newHeight == height) {
        return std::vector<unsigned char>(pixels, pixels + W * H * C);
    }

    // Horizontal pass, or the samples as they are when the width stays.
    std::vector<double> inter(H * NW * C);
    if (newWidth == width) {
        for (size_t n = 0; n < H * W * C; ++n)
            inter[n] = pixels[n];
    } else {
        const AxisWeights axis(width, newWidth);
        for (size_t y = 0; y < H; ++y) {
            for (size_t i = 0; i < NW; ++i) {
                const double* run = &axis.weights[axis.offset[i]];
                for (size_t j = 0; j < C; ++j) {
                    double sum = 0.0;
                    for (int k = 0; k < axis.count[i]; ++k) {
                        const size_t x = static_cast<size_t>(axis.first[i] + k);
                        sum += pixels[(y * W + x) * C + j] * run[k];
                    }
                    // Stored without clamping, so overshoot from this pass still counts in the
                    // vertical sums.
                    inter[(y * NW + i) * C + j] = sum;
                }
            }
        }
    }

    // Vertical pass, or the intermediate through the clamp when the height
    // stays. Output rows outermost keeps the reads in cache; every sample
    // is still the same sum.
    std::vector<unsigned char> out(NW * NH * C);
    if (newHeight == height) {
        for (size_t n = 0; n < NW * NH * C; ++n)
            out[n] = clamp(inter[n]);
    } else {
        const AxisWeights axis(height, newHeight);
        for (size_t i = 0; i < NH; ++i) {
            // One run of weights serves the whole output row, since it depends only on i.
            const double* run = &axis.weights[axis.offset[i]];
            for (size_t x = 0; x < NW; ++x) {
                for (size_t j = 0; j < C; ++j) {
                    double sum = 0.0;
                    for (int k = 0; k < axis.count[i]; ++k) {
                        const size_t y = static_cast<size_t>(axis.first[i] + k);
                        sum += inter[(y * NW + x) * C + j] * run[k];
                    }
                    out[(i * NW + x) * C + j] = clamp(sum);
                }
            }
        }
    }
    return out;
}

}  // namespace scalar_reference
