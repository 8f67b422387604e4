// Our SSIM against scikit-image's on a table of distortions, and the same
// value whatever the thread count.
#include "imaging/JpegCodec.h"
#include "imaging/metric/Ssim.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RasterOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using korvane::metric::LumaPlane;
using korvane::metric::MeanSsim;

// Wraps one-component pattern bytes as a plane. The reference run and the comparison build their
// originals separately, so the same size and seed have to give the same samples each time.
LumaPlane Photo(int width, int height, unsigned seed) {
    LumaPlane plane;
    plane.width = width;
    plane.height = height;
    const Bytes pattern = MakePattern(width, height, 1, seed);
    plane.samples.assign(pattern.begin(), pattern.end());
    return plane;
}

// A 3x3 box mean over only those neighbours that lie inside the picture: an inner sample averages
// nine values, a border sample six and a corner four. It reads from the input and writes to a
// copy, because blurring in place would feed values already averaged into the next ones.
LumaPlane Blurred(const LumaPlane& in) {
    LumaPlane out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int sum = 0, count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= in.width || sy >= in.height) continue;
                    sum += in.samples[static_cast<size_t>(sy) * in.width + sx];
                    ++count;
                }
            // Adding half the count first rounds to nearest where plain integer division would cut
            // off: a corner sum of 14 over 4 samples gives (14 + 2) / 4 = 4, not 3. The count is
            // never zero, since the centre itself is always inside.
            out.samples[static_cast<size_t>(y) * in.width + x] =
                static_cast<uint8_t>((sum + count / 2) / count);
        }
    return out;
}

// Adds noise from a linear congruential generator that starts at the same state on each call, so a
// given plane and amplitude always give the same result. The reference and the tested value depend
// on that, as each makes its own distorted copy.
LumaPlane Noisy(const LumaPlane& in, int amplitude) {
    LumaPlane out = in;
    unsigned state = 12345;
    for (uint8_t& sample : out.samples) {
        state = state * 1103515245u + 12345u;
        // With amplitude 4 the remainder by 9 runs from 0 to 8 and the subtraction moves it to -4
        // to 4. The upper bits of the state are used because the low bits of such a generator
        // repeat after very short periods.
        const int noise = static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
        // Without the clamp a sample of 250 with noise of 60 would wrap from 310 to 54, turning a
        // bright spot dark.
        sample = static_cast<uint8_t>(std::clamp(sample + noise, 0, 255));
    }
    return out;
}

// Encodes the plane as a one-component greyscale picture, so no colour conversion comes between
// the samples and the codec, and takes the decoded pixels as the new samples. Width and height are
// kept from the input, which relies on the decoder returning a picture of the same size.
LumaPlane ThroughJpeg(const LumaPlane& in, int quality) {
    JpegRecipe recipe;
    recipe.width = in.width;
    recipe.height = in.height;
    recipe.components = 1;
    recipe.inSpace = JCS_GRAYSCALE;
    recipe.quality = quality;
    const DecodedJpeg decoded =
        DecodeJpeg(MakeJpeg(recipe, Bytes(in.samples.begin(), in.samples.end())));
    LumaPlane out = in;
    out.samples.assign(decoded.pixels.begin(), decoded.pixels.end());
    return out;
}

// A dark left half and a light right half, the edge at column edge.
LumaPlane Edge(int width, int height, int edge) {
    LumaPlane plane;
    plane.width = width;
    plane.height = height;
    // The left side varies by row (40 to 44) and the right side by column (200 down to 198), so
    // windows away from the edge still have some variance instead of being perfectly flat.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.samples.push_back(static_cast<uint8_t>(x < edge ? 40 + (y % 5) : 200 - (x % 3)));
    return plane;
}

// Each window of a flat plane has zero variance, so a comparison with another flat plane differs
// only through the brightness term.
LumaPlane Flat(int width, int height, uint8_t value) {
    LumaPlane plane;
    plane.width = width;
    plane.height = height;
    plane.samples.assign(static_cast<size_t>(width) * height, value);
    return plane;
}

// Writes a binary greyscale PGM: the text header, whose closing newline is the separator before
// the raster, then one byte a sample in row order. The samples go out unchanged, so the reference
// program sees exactly what MeanSsim is given.
void WritePgm(const std::string& path, const LumaPlane& plane) {
    const std::string header =
        "P5\n" + std::to_string(plane.width) + " " + std::to_string(plane.height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), plane.samples.begin(), plane.samples.end());
    WriteBytes(path, bytes);
}

// One row of the comparison. It holds functions, not planes, and both the reference run and the
// test call them, so they must be repeatable: a function with state of its own would have the two
// sides score different pictures.
struct Distortion {
    const char* name;
    std::function<LumaPlane()> original;
    // Receives the plane made by original. The shifted edge and the brighter flat ignore it and
    // build their second picture from scratch, which must then have the same size.
    std::function<LumaPlane(const LumaPlane&)> distort;
};

// Built once on the first call and shared from then on, so references to its rows stay valid and
// both users walk it in the same order.
const std::vector<Distortion>& Distortions() {
    static const std::vector<Distortion> table = {
        {"identical", [] { return Photo(97, 61, 1); }, [](const LumaPlane& p) { return p; }},
        {"blur", [] { return Photo(97, 61, 2); }, Blurred},
        {"light_noise", [] { return Photo(97, 61, 3); },
         [](const LumaPlane& p) { return Noisy(p, 4); }},
        {"heavy_noise", [] { return Photo(80, 70, 4); },
         [](const LumaPlane& p) { return Noisy(p, 60); }},
        {"jpeg_q10", [] { return Photo(130, 90, 5); },
         [](const LumaPlane& p) { return ThroughJpeg(p, 10); }},
        {"jpeg_q50", [] { return Photo(130, 90, 5); },
         [](const LumaPlane& p) { return ThroughJpeg(p, 50); }},
        {"jpeg_q90", [] { return Photo(130, 90, 5); },
         [](const LumaPlane& p) { return ThroughJpeg(p, 90); }},
        {"shifted_edge", [] { return Edge(64, 40, 31); },
         [](const LumaPlane&) { return Edge(64, 40, 32); }},
        {"flat_and_brighter", [] { return Flat(20, 20, 100); },
         [](const LumaPlane&) { return Flat(20, 20, 110); }},
        {"small_window_5", [] { return Photo(6, 9, 6); },
         [](const LumaPlane& p) { return Noisy(p, 20); }},
        {"small_window_3", [] { return Photo(3, 12, 7); },
         [](const LumaPlane& p) { return Noisy(p, 20); }},
        {"tall_and_narrow", [] { return Photo(9, 301, 8); }, Blurred},
    };
    return table;
}

// scikit-image's value for each pair, in the table's order.
std::vector<double> ReferenceValues(const std::string& folder) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     KORVANE_SOURCE_DIR "/tests/skimage-ssim.py"};
    // Each row adds two paths behind the interpreter and the script, so the twelve rows make 24
    // paths, and the script's output is matched to the rows by position alone.
    for (const Distortion& d : Distortions()) {
        const LumaPlane original = d.original();
        // The files are named after the row, so two rows of one name would overwrite each other's
        // pictures and be scored on the wrong pair.
        const std::string a = folder + "/" + d.name + "-a.pgm";
        const std::string b = folder + "/" + d.name + "-b.pgm";
        WritePgm(a, original);
        WritePgm(b, d.distort(original));
        args.push_back(a);
        args.push_back(b);
    }
    const ProgramResult run = RunProgram(args);
    // A fatal assertion can't be used in a function that returns a value, so after a failure the
    // code goes on to parse whatever was printed; the caller's check of the count then stops the
    // test.
    EXPECT_EQ(run.status, 0) << run.err << "(python3-skimage comes with scripts/bootstrap)";
    std::vector<double> values;
    size_t start = 0;
    // Takes one number a line. For "0.5\n1\n" the starts are 0, 4 and 6, and 6 is the size, which
    // ends the loop. A last line without a newline is still read, because the start then jumps to
    // the end of the output.
    while (start < run.out.size()) {
        const size_t end = run.out.find('\n', start);
        values.push_back(std::strtod(run.out.substr(start, end - start).c_str(), nullptr));
        start = end == std::string::npos ? run.out.size() : end + 1;
    }
    return values;
}

TEST(Ssim, AgreesWithScikitImageOnEveryDistortion) {
    TempDir dir;
    const std::vector<double> reference = ReferenceValues(dir.path());
    // Must be fatal: the loop below indexes the table by the reference's positions, and a short or
    // failed run would pair values with the wrong rows or none.
    ASSERT_EQ(reference.size(), Distortions().size());
    for (size_t i = 0; i < reference.size(); ++i) {
        const Distortion& d = Distortions()[i];
        SCOPED_TRACE(d.name);
        const LumaPlane original = d.original();
        const double ours = MeanSsim(original, d.distort(original));
        // The loose bound is implied by the tight one after it, but reporting both tells a wrong
        // formula from a mere drift in rounding.
        EXPECT_NEAR(ours, reference[i], 1e-4);
        // In fact the sums are exact: only the last rounding differs.
        EXPECT_NEAR(ours, reference[i], 1e-9);
    }
}

TEST(Ssim, SameValueAtEveryThreadCount) {
    // Tall enough for many tiles.
    const LumaPlane original = Photo(333, 517, 9);
    const LumaPlane distorted = ThroughJpeg(original, 30);
    double values[3] = {};
    const int threads[3] = {1, 3, 8};
    for (int i = 0; i < 3; ++i) {
        // The arena caps how many threads can work on the parallel parts of whatever runs inside
        // execute, so the same call is made with one, three and eight at most.
        tbb::task_arena arena(threads[i]);
        arena.execute([&] { values[i] = MeanSsim(original, distorted); });
    }
    // Exact equality is meant here. Floating-point addition depends on its order, so these hold
    // only while partial sums are combined in an order that the scheduling of tiles can't change.
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(values[0], values[2]);
}

TEST(Ssim, WindowOfOneAndMismatchedSizes) {
    // One sample of width forces a window of 1x1, where there is no variance and only the
    // brightness term is left.
    const LumaPlane line = Photo(1, 30, 10);
    EXPECT_EQ(MeanSsim(line, line), 1.0);
    EXPECT_LT(MeanSsim(line, Noisy(line, 30)), 1.0);
    // Planes that can't be compared, here heights of 10 and 11 and then two empty planes, give
    // exactly -1.0 instead of an average.
    EXPECT_EQ(MeanSsim(Photo(10, 10, 1), Photo(10, 11, 1)), -1.0);
    EXPECT_EQ(MeanSsim(LumaPlane{}, LumaPlane{}), -1.0);
}

TEST(Ssim, LumaOfRgbIsLibjpegsFormulaOnEveryColour) {
    // Every colour once (4096 x 4096), then noise in a picture whose sample
    // count ends no vector evenly.
    const struct {
        int width, height;
        bool everyColour;
    } kPictures[] = {{4096, 4096, true}, {37, 29, false}};
    for (const auto& picture : kPictures) {
        const size_t count = static_cast<size_t>(picture.width) * picture.height;
        // The noise is what the small picture is tested on; in the large one each byte of it is
        // overwritten below.
        Bytes rgb = MakeNoise(count * 3, 8);
        if (picture.everyColour)
            for (size_t i = 0; i < count; ++i) {
                // The index serves as a 24-bit colour: 0x123456 becomes red 0x12, green 0x34, blue
                // 0x56. As 4096 x 4096 is 2 to the 24th, each colour turns up exactly once.
                rgb[3 * i] = static_cast<uint8_t>(i >> 16);
                rgb[3 * i + 1] = static_cast<uint8_t>(i >> 8);
                rgb[3 * i + 2] = static_cast<uint8_t>(i);
            }
        const korvane::Raster raster = RasterOf(picture.width, picture.height, 3, rgb);
        const LumaPlane luma = korvane::metric::LumaOf(raster);
        ASSERT_EQ(luma.samples.size(), count);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            // The weights add up to 65536, so white gives (65536 * 255 + 32768) >> 16 = 255 and
            // nothing exceeds a byte or overflows 32 bits. The 32768 is one half in this scale and
            // makes the shift round to nearest.
            ASSERT_EQ(luma.samples[i], (19595 * r + 38470 * g + 7471 * b + 32768) >> 16) << i;
        }
    }
}

TEST(Ssim, LumaOfRgbIsWhatTheEncoderCodes) {
    // A picture encoded at quality 100 without subsampling decodes to a luma
    // within a step or two of the one LumaOf gives.
    const int width = 40, height = 24;
    const Bytes rgb = MakePattern(width, height, 3, 3);
    const korvane::Raster raster = RasterOf(width, height, 3, rgb);
    const LumaPlane luma = korvane::metric::LumaOf(raster);
    ASSERT_EQ(luma.samples.size(), static_cast<size_t>(width * height));
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 100;
    std::string reason;
    const Bytes jpeg = MakeJpeg(recipe, rgb);
    const LumaPlane decoded =
        korvane::metric::DecodeLuma(std::vector<unsigned char>(jpeg.begin(), jpeg.end()), reason);
    ASSERT_EQ(decoded.samples.size(), luma.samples.size()) << reason;
    for (size_t i = 0; i < luma.samples.size(); ++i)
        ASSERT_LE(std::abs(luma.samples[i] - decoded.samples[i]), 2) << i;
    EXPECT_GT(MeanSsim(luma, decoded), 0.99);
    // These bytes are a start-of-image marker followed by no picture. An empty plane is how
    // DecodeLuma reports failure, with the cause in the reason.
    EXPECT_TRUE(korvane::metric::DecodeLuma({0xFF, 0xD8, 0x00}, reason).samples.empty());
    EXPECT_FALSE(reason.empty());
}

// The documented rule written out plainly: every window summed on its own
// in 64 bits, its value by the quotient of the four factors, the centres of
// each 32-row tile added left to right and top to bottom, the tiles in
// order.
double PlainMeanSsim(const LumaPlane& a, const LumaPlane& b) {
    // The window is the largest odd size up to 7 that fits: a 6x9 picture gives 6 and then 5, a
    // 3x12 picture 3. It has to be odd so that it has a centre sample with the same radius on each
    // side.
    int window = std::min({7, a.width, a.height});
    if (window % 2 == 0) --window;
    const int radius = window / 2;
    const int64_t n = int64_t{window} * window;
    // These are the usual SSIM constants (0.01 * 255)² = 6.5025 and (0.03 * 255)² = 58.5225,
    // scaled by 10000 to be whole. The further factors n * n and n * (n - 1) come from working
    // with sums instead of means and with the sample covariance. A window of 7 has n = 49, so c1
    // is 65025 * 2401 = 156125025.
    const int64_t c1 = 65025 * n * n, c2 = 585225 * n * (n - 1);
    double total = 0.0;
    // Tiles count centres, not picture rows. At height 100 with radius 3 the centres run from 3 to
    // 96 and the tiles start at 3, 35 and 67, the last one only 30 rows high. Each tile has its
    // own sum because adding all centres into one total would round differently in the last bits.
    for (int tile = radius; tile < a.height - radius; tile += 32) {
        double sum = 0.0;
        for (int y = tile; y < std::min(tile + 32, a.height - radius); ++y)
            for (int x = radius; x < a.width - radius; ++x) {
                // Products of these sums outgrow 32 bits: in a white 7x7 window sa is 12495, and
                // 10000 * 2 * sa * sb is about 3.1e12.
                int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        // One index serves both planes, so they must have the same size.
                        const size_t i = static_cast<size_t>(y + dy) * a.width + (x + dx);
                        const int64_t va = a.samples[i], vb = b.samples[i];
                        sa += va;
                        sb += vb;
                        saa += va * va;
                        sbb += vb * vb;
                        sab += va * vb;
                    }
                // All the arithmetic up to the conversion is in integers, and the values stay far
                // below 2 to the 53rd, so each of the four factors becomes a double exactly.
                // Rounding begins only with their products.
                const double lumaNumerator = static_cast<double>(10000 * 2 * sa * sb + c1);
                const double lumaDenominator =
                    static_cast<double>(10000 * (sa * sa + sb * sb) + c1);
                // With one sample c2 and the variances are all zero, so the structure factor would
                // be 0 / 0; only the brightness quotient counts.
                if (n == 1) {
                    sum += lumaNumerator / lumaDenominator;
                    continue;
                }
                const double structureNumerator =
                    static_cast<double>(10000 * 2 * (n * sab - sa * sb) + c2);
                const double structureDenominator =
                    static_cast<double>(10000 * (n * saa - sa * sa + n * sbb - sb * sb) + c2);
                // Multiplying first and dividing once is part of the rule. Two separate quotients
                // multiplied together could differ in the last bit and break the exact
                // comparisons.
                sum +=
                    (lumaNumerator * structureNumerator) / (lumaDenominator * structureDenominator);
            }
        total += sum;
    }
    // Only centres whose whole window fits are counted: a 97x61 plane with radius 3 has 91 * 55 =
    // 5005 of them.
    return total / (static_cast<double>(a.height - 2 * radius) * (a.width - 2 * radius));
}

// Black and white in a checkerboard: against its inverse the most negative
// covariance there is (and white against white the largest sums).
LumaPlane Checkerboard(int width, int height, bool inverse) {
    LumaPlane plane;
    plane.width = width;
    plane.height = height;
    // The comparison with inverse acts as an exclusive or, so the two boards differ at every
    // sample.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.samples.push_back(((x + y) % 2 == 0) != inverse ? 255 : 0);
    return plane;
}

// Bit for bit the plain rule's value, on shapes that end vectors and tile
// groups at every place: widths around the vector lengths, a last tile
// short or alone, a group of four tiles and one more, the smaller windows,
// and the extremes of the sums.
TEST(Ssim, EqualsThePlainRuleBitForBit) {
    // The rows of centres are what matter here: 8x39 leaves 33, a full tile and a single row;
    // 17x135 leaves 129, four tiles and one row; 7x7 has just one centre. A width of 1 reaches the
    // window of one.
    const struct {
        int width, height;
    } kShapes[] = {{1, 40},   {3, 12},   {6, 9},   {7, 7},    {8, 39},    {15, 70},  {16, 100},
                   {17, 135}, {23, 166}, {33, 31}, {64, 197}, {127, 261}, {530, 45}, {1100, 40}};
    for (const auto& shape : kShapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        const LumaPlane original = Photo(shape.width, shape.height, 21);
        for (const LumaPlane& distorted :
             {original, Noisy(original, 3), Noisy(original, 90), Blurred(original)})
            EXPECT_EQ(MeanSsim(original, distorted), PlainMeanSsim(original, distorted));
        const LumaPlane black = Checkerboard(shape.width, shape.height, false);
        const LumaPlane inverse = Checkerboard(shape.width, shape.height, true);
        EXPECT_EQ(MeanSsim(black, inverse), PlainMeanSsim(black, inverse));
        EXPECT_EQ(MeanSsim(black, black), PlainMeanSsim(black, black));
        const LumaPlane white = Flat(shape.width, shape.height, 255);
        EXPECT_EQ(MeanSsim(white, white), PlainMeanSsim(white, white));
        EXPECT_EQ(MeanSsim(white, black), PlainMeanSsim(white, black));
    }
    // A photograph-sized case through a real encoding, on many tiles at once.
    const LumaPlane photo = Photo(1291, 1000, 22);
    const LumaPlane decoded = ThroughJpeg(photo, 60);
    EXPECT_EQ(MeanSsim(photo, decoded), PlainMeanSsim(photo, decoded));
}

// The vector kernels compiled for each instruction set give the same value,
// the plain rule's, and the same luma.
TEST(Ssim, EveryInstructionSetGivesThePlainRulesValue) {
    const LumaPlane original = Photo(203, 141, 23);
    const LumaPlane decoded = ThroughJpeg(original, 35);
    const double expected = PlainMeanSsim(original, decoded);
    const Bytes rgb = MakeNoise(203 * 141 * 3, 9);
    const korvane::Raster raster = RasterOf(203, 141, 3, rgb);
    // Taken before any target is forced, so it comes from the set chosen by default and is the
    // yardstick for the others.
    const LumaPlane expectedLuma = korvane::metric::LumaOf(raster);
    // The list has to be read before the loop, because forcing a target also narrows what Highway
    // reports as supported.
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (const int64_t target : targets) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_EQ(MeanSsim(original, decoded), expected);
        EXPECT_TRUE(korvane::metric::LumaOf(raster).samples == expectedLuma.samples);
    }
    // Zero gives the choice back to detection. The setting is global, so without this the tests
    // that run later in the process would stay on the last target.
    hwy::SetSupportedTargetsForTest(0);
    // With a single target the loop would have compared the default with itself and shown nothing.
    EXPECT_GT(targets.size(), 1u);
}

// What the SSIM search relies on: the luma of a colour encoding decodes to
// exactly the samples of the luma encoded alone as a greyscale picture, at
// every quality, sampling and edge shape, through both encoders.
TEST(Ssim, AColourEncodingsLumaIsItsLumaEncodedAlone) {
    // None of these sides is a multiple of 8, so the encoder must pad the last blocks both ways in
    // each shape, which is where the two encodings could most easily part.
    const struct {
        int width, height;
    } kShapes[] = {{1, 1}, {17, 9}, {33, 31}, {250, 130}, {1031, 1021}};
    for (const auto& shape : kShapes)
        for (const korvane::ChromaSubsampling sampling :
             {korvane::ChromaSubsampling::S420, korvane::ChromaSubsampling::S422,
              korvane::ChromaSubsampling::S444})
            for (const int quality : {1, 40, 77, 95, 100}) {
                SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                             " sampling " + std::to_string(static_cast<int>(sampling)) +
                             " quality " + std::to_string(quality));
                const Bytes rgb = MakePattern(shape.width, shape.height, 3, 13);
                const korvane::Raster colour = RasterOf(shape.width, shape.height, 3, rgb);
                const LumaPlane luma = korvane::metric::LumaOf(colour);
                // The grey picture is made from the luma that LumaOf computes, so this also
                // requires the encoder's own colour conversion to match it exactly.
                const korvane::Raster grey = RasterOf(
                    shape.width, shape.height, 1, Bytes(luma.samples.begin(), luma.samples.end()));
                korvane::EncodeOptions options;
                options.subsampling = sampling;
                std::vector<unsigned char> colourJpeg, greyJpeg;
                std::string reason;
                ASSERT_TRUE(korvane::CJpegCodec().EncodeToMemory(colour, quality, colourJpeg,
                                                                 reason, options));
                ASSERT_TRUE(
                    korvane::CJpegCodec().EncodeToMemory(grey, quality, greyJpeg, reason, options));
                const LumaPlane fromColour = korvane::metric::DecodeLuma(colourJpeg, reason);
                const LumaPlane fromGrey = korvane::metric::DecodeLuma(greyJpeg, reason);
                // Two failed decodes would both give empty planes and compare as equal, so the
                // emptiness is ruled out first.
                ASSERT_FALSE(fromColour.samples.empty()) << reason;
                EXPECT_TRUE(fromColour.samples == fromGrey.samples);
            }
}

}  // namespace
