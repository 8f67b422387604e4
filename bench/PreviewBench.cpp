// The preview's picture for the fitted view: the time from a file's bytes
// to the picture shown (DisplayPicture at a screen's size), and the
// preview's whole job beside it (the run's road in memory, then both
// pictures for display), and the tile of the middle that 100 % decodes at
// full size for a picture shown scaled (the part a 1000 x 600 view shows
// and its margin: 1512 x 1112). The median of --rounds.
//   korvane-preview-bench [--rounds N] [--cover WxH] FILE...
#include "batch/BatchSettings.h"
#include "batch/PreviewJob.h"
#include "fileio/FileUtils.h"
#include "ui/DisplayPicture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace korvane;

namespace {

template <typename Work>
double Seconds(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    int rounds = 5;
    QSize cover = kWholePicture;  // as the preview decodes
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--cover") == 0 && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) == 2) cover = QSize(w, h);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: korvane-preview-bench [--rounds N] [--cover WxH] FILE...\n");
        return 2;
    }
    for (const std::string& file : files) {
        std::vector<unsigned char> bytes;
        std::string reason;
        if (!ReadFileBytes(file, bytes, reason)) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
            return 1;
        }
        std::vector<double> shown, composed, tiled;
        QImage picture;
        QSize full;
        for (int round = 0; round < rounds; ++round) {
            QString why;
            shown.push_back(Seconds([&] {
                std::vector<unsigned char> read;
                std::string readReason;
                ReadFileBytes(file, read, readReason);
                DisplayedPicture displayed = DisplayPicture(read, cover, nullptr, why);
                picture = std::move(displayed.image);
                full = displayed.fullSize;
            }));
            if (picture.size() != full) {
                const QSize tile(std::min(1512, full.width()), std::min(1112, full.height()));
                const QRect middle(
                    QPoint((full.width() - tile.width()) / 2, (full.height() - tile.height()) / 2),
                    tile);
                tiled.push_back(Seconds([&] { DisplayRegion(bytes, middle, nullptr, why); }));
            }
            composed.push_back(Seconds([&] { ComposePreview(BatchSettings(), 0, file); }));
        }
        std::printf(
            "%s: shown as %d x %d: fitted picture %.3f s, whole preview job %.3f s "
            "(median of %d)\n",
            file.c_str(), picture.width(), picture.height(), Median(shown), Median(composed),
            rounds);
        if (!tiled.empty())
            std::printf("%s: a full-size tile of the middle at 100 %%: %.3f s (median of %d)\n",
                        file.c_str(), Median(tiled), rounds);
    }
    return 0;
}
