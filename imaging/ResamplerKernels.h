#pragma once

#include <cstddef>

// The inner loops of CResampler, vectorised across output samples and
// dispatched at run time to the widest instruction set the processor has.
// Every sample is summed tap by tap in increasing source position from 0.0,
// one product added at a time, exactly as a plain loop would, so the bytes do
// not depend on the vector width.
namespace korvane::resampler_kernels {

// The taps of every output position of one axis: the first source position,
// the number of taps and where the run of weights starts.
struct AxisRuns {
    const int* first;
    const int* count;
    const size_t* offset;
    const double* weights;
};

// The horizontal pass over a band of BandRows(components) source rows at
// once, one vector lane per row: the rows are first transposed into scratch
// as doubles, so that every tap of a run is one vector load.
struct HorizontalBand {
    const unsigned char* const* srcRows;  // BandRows(components) full source rows
    int components;
    int srcBegin, srcEnd;  // source pixels the outputs read
    int dstBegin, dstEnd;  // output pixels produced
    const AxisRuns* runs;
    double* scratch;  // BandScratchDoubles(components, srcEnd - srcBegin)
    // Where each band row's unclamped values go, output pixels dstBegin..
    // first. Every row has kRowSlack doubles of room past its last value.
    double* const* interRows;
};

constexpr size_t kRowSlack = 4;

int BandRows(int components);
size_t BandScratchDoubles(int components, int srcPixels);
void FilterBand(const HorizontalBand& band);

// Values through the clamp: truncated toward zero, then 0..255.
void ClampRow(const double* values, size_t count, unsigned char* out, const int* clamp);

// The vertical pass for `count` adjacent values of one output row, one
// vector lane per value: rows[k] points at the same column of tap k's row.
void FilterColumns(const double* const* rows, const double* weights, int taps, size_t count,
                   unsigned char* out, const int* clamp);
// The same over 8-bit rows, each sample taken as a double unchanged (the
// width did not change, so there is no horizontal pass).
void FilterSampleColumns(const unsigned char* const* rows, const double* weights, int taps,
                         size_t count, unsigned char* out, const int* clamp);

// A filtered value as a sample: truncated toward zero, then looked up.
inline unsigned char ClampSample(const int* clamp, double value) {
    if (!(value > -129.0)) return 0;
    if (value >= 384.0) return 255;
    return static_cast<unsigned char>(clamp[static_cast<int>(value) + 128]);
}

}  // namespace korvane::resampler_kernels
