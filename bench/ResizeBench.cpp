// Times the resampler (scalar reference, then the production code on one
// thread and on more) and the three turns of the rotator on photograph-sized
// pictures. Each figure is the fastest of several runs.
//
//   korvane-bench [--runs N] [--threads T,T,...]

#include "imaging/Resampler.h"
#include "imaging/Rotator.h"
#include "tests/support/ScalarResampler.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

using Block = std::vector<unsigned char>;

// Gradients with noise: close enough to a photograph for the arithmetic,
// which does not depend on the values anyway.
Block MakePicture(int width, int height, int components) {
    // The seed is fixed, so the same dimensions give the same picture and figures from separate
    // runs can be compared.
    std::mt19937 random(12345);
    Block block(static_cast<size_t>(width) * height * components);
    size_t n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int j = 0; j < components; ++j, ++n) {
                // The noise runs from -8 to 8. At x = 1000, y = 300, j = 1 the gradient is (200 +
                // 100 + 80) % 256 = 124, so the value lies between 116 and 132. Near the ends it
                // can reach -8 or 263, hence the clamp before the cast.
                const int value =
                    (x / 5 + y / 3 + j * 80) % 256 + static_cast<int>(random() % 17) - 8;
                block[n] = static_cast<unsigned char>(std::clamp(value, 0, 255));
            }
        }
    }
    return block;
}

double FastestMilliseconds(int runs, const std::function<void()>& work) {
    // Larger than any real timing, so the first run replaces it. With runs at 0 it would be
    // returned as it is; callers pass at least 1.
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
    }
    return best;
}

void Report(const char* what, const char* how, double ms, double megapixels) {
    // Milliseconds become seconds first: 12 megapixels in 40 ms are 12 / 0.04 = 300 MP/s.
    std::printf("%-34s %-16s %9.2f ms %9.1f MP/s\n", what, how, ms, megapixels / (ms / 1000.0));
}

struct ResizeCase {
    int width, height, components, newWidth, newHeight;
};

std::string Describe(const ResizeCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
           std::to_string(c.components) + " -> " + std::to_string(c.newWidth) + "x" +
           std::to_string(c.newHeight);
}

// Times one resize with the scalar reference, then with the production code at each thread count,
// and returns whether every output matched the reference byte for byte. A mismatch does not stop
// the timings. The counts must be in ascending order for the speed-up lines to work.
bool BenchResize(const ResizeCase& c, int runs, const std::vector<int>& threads) {
    const Block src = MakePicture(c.width, c.height, c.components);
    // Megapixels counted on the larger side of the resize.
    const double megapixels = std::max(static_cast<double>(c.width) * c.height,
                                       static_cast<double>(c.newWidth) * c.newHeight) /
                              1e6;
    const std::string name = Describe(c);

    Block reference;
    // The reference gets a third of the runs, but at least one, since its output is needed for the
    // comparison: 15 runs become 5, and 2 become 1.
    const double scalarMs = FastestMilliseconds(std::max(1, runs / 3), [&] {
        reference = scalar_reference::Resample(src.data(), c.width, c.height, c.components,
                                               c.newWidth, c.newHeight);
    });
    Report(name.c_str(), "scalar reference", scalarMs, megapixels);

    bool same = true;
    double oneThreadMs = 0.0;
    for (int count : threads) {
        tbb::task_arena arena(count);
        const CResampler resampler;
        PixelBlock out;
        // The clock runs outside execute, so the cost of entering the arena is part of the figure.
        const double ms = FastestMilliseconds(runs, [&] {
            arena.execute([&] {
                out = resampler.Resample(src.data(), c.width, c.height, c.components, c.newWidth,
                                         c.newHeight);
            });
        });
        // Tested after the timing, on the output of the last run. The empty test comes first so
        // that memcmp is not given a block without pixels.
        if (out.empty() || std::memcmp(out.data(), reference.data(), reference.size()) != 0)
            same = false;
        const std::string how = std::to_string(count) + (count == 1 ? " thread" : " threads");
        Report(name.c_str(), how.c_str(), ms, megapixels);
        // Stays 0 when the list has no 1, and then the lines relative to one thread are left out.
        if (count == 1) oneThreadMs = ms;
        if (count == 1) {
            std::printf("%-34s %-16s %9.2fx scalar\n", "", "", scalarMs / ms);
        } else if (oneThreadMs > 0.0) {
            std::printf("%-34s %-16s %9.2fx one thread\n", "", "", oneThreadMs / ms);
        }
    }
    if (!same) std::printf("%-34s MISMATCH with the scalar reference\n", name.c_str());
    return same;
}

// Times the three turns on one picture through a table of member pointers. No arena is set up here
// and the pixels are not checked, so these figures have no effect on the exit code.
void BenchTurns(int width, int height, int components, int runs) {
    const Block src = MakePicture(width, height, components);
    const CRotator rotator;
    const double megapixels = static_cast<double>(width) * height / 1e6;
    const std::string name =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(components);
    using Turn = PixelBlock (CRotator::*)(const unsigned char*, int, int, int) const;
    const struct {
        const char* how;
        Turn turn;
    } turns[] = {{"clockwise", &CRotator::RotateClockwise},
                 {"half turn", &CRotator::RotateHalfTurn},
                 {"counter-clockwise", &CRotator::RotateCounterClockwise}};
    for (const auto& t : turns) {
        PixelBlock out;
        const double ms = FastestMilliseconds(
            runs, [&] { out = (rotator.*t.turn)(src.data(), width, height, components); });
        Report(name.c_str(), t.how, ms, megapixels);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::vector<int> threads = {1, 8, tbb::this_task_arena::max_concurrency()};
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++a]));
        } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
            threads.clear();
            // atoi stops at the comma, and the inner loop then moves p up to it: "1,4,8" gives 1,
            // 4 and 8. A zero or unreadable item becomes 1. An empty list leaves just the scalar
            // reference to be timed.
            for (const char* p = argv[++a]; *p;) {
                threads.push_back(std::max(1, std::atoi(p)));
                while (*p && *p != ',')
                    ++p;
                if (*p == ',') ++p;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--threads T,T,...]\n", argv[0]);
            return 2;
        }
    }
    // Sorting puts 1 first, so its time is known before the larger counts are compared with it.
    // Dropping duplicates matters on an 8-core machine, where the default list is 1, 8, 8.
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());

    std::printf("cores available: %d\n", tbb::this_task_arena::max_concurrency());
    const ResizeCase cases[] = {
        {4000, 3000, 3, 1024, 768},
        {1024, 768, 3, 4000, 3000},
        {4000, 3000, 1, 1024, 768},
    };
    bool same = true;
    // BenchResize stands on the left of &&, so the remaining cases still run after a mismatch.
    for (const ResizeCase& c : cases)
        same = BenchResize(c, runs, threads) && same;
    BenchTurns(4000, 3000, 3, runs);
    return same ? 0 : 1;
}
