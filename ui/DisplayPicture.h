#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <limits>
#include <vector>

namespace korvane {

// The most pixels a picture for display may have: Qt refuses an image over
// its allocation limit (128 MB), and a screen shows far fewer.
constexpr qint64 kMaxDisplayPixels = 40'000'000;

// A cover no scale reaches: the whole picture, unless it is beyond
// kMaxDisplayPixels.
constexpr QSize kWholePicture(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());

// A picture for display and the size of the whole upright picture, which
// the view needs at 100 % when the image is a scaled one.
struct DisplayedPicture {
    QImage image;
    QSize fullSize;
};

// A JPEG file's picture as the preview shows it, decoded off the user
// interface thread by our own decoder at the largest of libjpeg's scales (1,
// 1/2, 1/4, 1/8) that still covers `cover` on both sides and stays within
// kMaxDisplayPixels, then turned as its Exif Orientation says. A null image
// with the reason when it cannot be decoded; stop (the job's state word)
// ends a long decode.
DisplayedPicture DisplayPicture(const std::vector<unsigned char>& bytes, QSize cover,
                                const std::atomic<int>* stop, QString& reason);

// One rectangle of the upright picture (in its full-size pixels, inside
// it) at full size, for the preview at 100 % of a picture shown scaled:
// libjpeg decodes only the rows and columns it needs. Same failures and
// stop as DisplayPicture.
QImage DisplayRegion(const std::vector<unsigned char>& bytes, const QRect& shown,
                     const std::atomic<int>* stop, QString& reason);

// The scale denominator that rule picks for a picture of this size.
int DisplayScale(int width, int height, QSize cover);

}  // namespace korvane
