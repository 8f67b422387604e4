/*
 * Measures how alike two luma planes are, and makes such planes from a raster or from JPEG bytes.
 * MeanSsim cuts the rows of window centres into tiles and gives groups of up to four to oneTBB;
 * TileSums fills each tile's column sums with AddRow, slides them down with MoveWindow and adds up
 * what WindowValues makes of them. Tasks only read the planes and fill separate slots of tileSums,
 * which are added in tile order afterwards, so scheduling cannot change the rounding.
 */
#include "imaging/metric/Ssim.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/metric/SsimRows.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>

namespace korvane::metric {

namespace {

// Part of the result, not only of the speed: another tile height groups the additions differently
// and may change the last bits of the mean.
constexpr int kTileRows = 32;
constexpr int kWindow = 7;
// Tiles worked on side by side by one task: each tile's sum is a chain of
// additions that must stay in its order, so one chain alone would wait on
// every addition; four keep the adder busy.
constexpr int kTilesTogether = 4;
// Centres computed ahead of their additions, per tile.
constexpr int kChunk = 512;
static_assert(kTilesTogether == 4, "the loop of four chains below");

// One tile's running state: the column sums of the window's rows and the
// sum of its centres so far.
class CTileState {
public:
    // The vector starts at zero, which TileSums needs, since AddRow only adds to what is there.
    explicit CTileState(int width) : m_columns(4 * static_cast<size_t>(width)), m_width(width) {}

    ColumnSums Sums() {
        int32_t* base = m_columns.data();
        const size_t w = static_cast<size_t>(m_width);
        return {base, base + w, base + 2 * w, base + 3 * w};
    }

    double sum = 0.0;
    int first = 0;  // the tile's centre rows [first, last)
    int last = 0;

private:
    std::vector<int32_t> m_columns;
    int m_width;
};

// The sums of the tiles [firstTile, endTile): each tile's centres from left
// to right and top to bottom, into tileSums.
void TileSums(const LumaPlane& a, const LumaPlane& b, int window, int firstRow, int endRow,
              int firstTile, int endTile, std::vector<double>& tileSums) {
    const int radius = window / 2;
    const int width = a.width;
    const auto rowOf = [width](const LumaPlane& plane, int y) {
        return plane.samples.data() + static_cast<size_t>(y) * width;
    };
    const int count = endTile - firstTile;
    std::vector<CTileState> tiles;
    tiles.reserve(static_cast<size_t>(count));
    int mostRows = 0;
    for (int t = firstTile; t < endTile; ++t) {
        CTileState& tile = tiles.emplace_back(width);
        // With 100 rows and a window of 7 the centre rows are 3 to 96: tile 2 starts at 3 + 2 * 32
        // = 67 and is cut at endRow, 97, to 30 rows.
        tile.first = firstRow + t * kTileRows;
        tile.last = std::min(endRow, tile.first + kTileRows);
        mostRows = std::max(mostRows, tile.last - tile.first);
        const ColumnSums sums = tile.Sums();
        // The whole window of the first centre row. It stays inside the picture because the
        // centres keep radius rows away from the top and bottom.
        for (int y = tile.first - radius; y <= tile.first + radius; ++y)
            AddRow(rowOf(a, y), rowOf(b, y), width, sums);
    }
    const int centresWide = width - 2 * radius;
    std::vector<double> values(static_cast<size_t>(count) * kChunk);
    for (int r = 0; r < mostRows; ++r) {
        // Only the picture's last tile can be shorter: the tiles still
        // going are always the first `active`.
        int active = 0;
        for (CTileState& tile : tiles) {
            const int y = tile.first + r;
            if (y >= tile.last) continue;
            ++active;
            // At r = 0 the sums already hold the right rows. Later one row enters and one leaves:
            // with radius 3, going to y = 4 adds row 7 and drops row 0.
            if (r > 0)
                MoveWindow(rowOf(a, y + radius), rowOf(b, y + radius), rowOf(a, y - radius - 1),
                           rowOf(b, y - radius - 1), width, tile.Sums());
        }
        for (int x = 0; x < centresWide; x += kChunk) {
            const int end = std::min(centresWide, x + kChunk);
            for (int t = 0; t < active; ++t)
                WindowValues(tiles[static_cast<size_t>(t)].Sums(), window, x, end,
                             values.data() + static_cast<size_t>(t) * kChunk);
            if (active == kTilesTogether) {
                // Four chains at once, each in its own order.
                double s0 = tiles[0].sum, s1 = tiles[1].sum, s2 = tiles[2].sum, s3 = tiles[3].sum;
                const double* v0 = values.data();
                const double* v1 = v0 + kChunk;
                const double* v2 = v1 + kChunk;
                const double* v3 = v2 + kChunk;
                for (int i = 0; i < end - x; ++i) {
                    s0 += v0[i];
                    s1 += v1[i];
                    s2 += v2[i];
                    s3 += v3[i];
                }
                tiles[0].sum = s0;
                tiles[1].sum = s1;
                tiles[2].sum = s2;
                tiles[3].sum = s3;
            } else {
                for (int t = 0; t < active; ++t) {
                    double s = tiles[static_cast<size_t>(t)].sum;
                    const double* v = values.data() + static_cast<size_t>(t) * kChunk;
                    for (int i = 0; i < end - x; ++i)
                        s += v[i];
                    tiles[static_cast<size_t>(t)].sum = s;
                }
            }
        }
    }
    for (int t = 0; t < count; ++t)
        tileSums[static_cast<size_t>(firstTile + t)] = tiles[static_cast<size_t>(t)].sum;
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
        LumaOfRgb(pixels, count, plane.samples.data());
    } else {
        // Width and height stay 0 here, so MeanSsim answers -1 for such a plane.
        return plane;
    }
    plane.width = raster.width;
    plane.height = raster.height;
    return plane;
}

namespace {

// libjpeg's errors come back through setjmp, which then returns nonzero. The plane belongs to the
// caller, so no object with a destructor lives in this frame to be jumped over.
bool ReadLuma(jpeg_decompress_struct& cinfo, libjpeg::ErrorManager& error,
              const std::vector<unsigned char>& jpeg, LumaPlane& plane) {
    if (setjmp(error.jumpBack)) return false;
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between the two calls: jpeg_read_header sets the default output space, and
    // jpeg_start_decompress fixes the one in use, along with the output size read below.
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    plane.width = static_cast<int>(cinfo.output_width);
    plane.height = static_cast<int>(cinfo.output_height);
    plane.samples.resize(static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            plane.samples.data() + static_cast<size_t>(cinfo.output_scanline) * plane.width;
        // Without this a call that delivers no row would loop for ever; after an early exit
        // jpeg_finish_decompress reports an error, so a part-filled plane does not count as
        // success.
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
    // Reached after success and failure alike, so libjpeg's memory is released either way.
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
    // Sides of 6 x 4 give 4, then 3. The window is odd, so it has a centre, and no larger than a
    // side, so at least one centre exists and the division at the end is never by zero.
    int window = std::min({kWindow, a.width, a.height});
    if (window % 2 == 0) --window;
    const int radius = window / 2;
    const int firstRow = radius;
    const int endRow = a.height - radius;
    const int tiles = (endRow - firstRow + kTileRows - 1) / kTileRows;
    std::vector<double> tileSums(static_cast<size_t>(tiles));
    const int groups = (tiles + kTilesTogether - 1) / kTilesTogether;
    tbb::parallel_for(0, groups, [&](int group) {
        const int first = group * kTilesTogether;
        TileSums(a, b, window, firstRow, endRow, first, std::min(tiles, first + kTilesTogether),
                 tileSums);
    });
    double sum = 0.0;
    for (const double tileSum : tileSums)
        sum += tileSum;
    // For 100 x 100 with a window of 7 that is 94 * 94 = 8836 centres. The product is taken in
    // double, so a large picture cannot overflow an int.
    const double centres =
        static_cast<double>(endRow - firstRow) * static_cast<double>(a.width - 2 * radius);
    return sum / centres;
}

}  // namespace korvane::metric
