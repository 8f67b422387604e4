/*
 * Turns the bytes of a JPEG file into upright images for the screen, either the whole picture at a
 * reduced scale or one rectangle of it. Both entry points first read the header, because the scale
 * or the region depends on the file's size, then decode with a second decoder, copy the raster
 * into a QImage and turn it by the Exif orientation. A failed step ends the work with a null image
 * and a text in reason.
 */
#include "ui/DisplayPicture.h"

#include "imaging/JpegDecoder.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/MetadataSegments.h"

#include <QTransform>

#include <algorithm>
#include <cstring>
#include <string>

namespace korvane {

namespace {

// The first APP1 segment that yields an orientation wins. APP1 also carries other data such as
// XMP, so a segment giving 0 is passed over; without any orientation the result is 1, which leaves
// the picture as stored.
int OrientationOf(const std::vector<unsigned char>& bytes) {
    const SegmentScan scan = ScanSegments(bytes.data(), bytes.size());
    for (const JpegSegment& segment : scan.segments)
        if (segment.marker == 0xE1) {
            const int orientation = ReadExifOrientation(segment.payload.data(),
                                                        static_cast<int>(segment.payload.size()));
            if (orientation != 0) return orientation;
        }
    return 1;
}

// The Exif Orientation's move, as a viewer makes it.
QImage Upright(const QImage& image, int orientation) {
    // QTransform turns clockwise on screen for positive angles. In cases 5 and 7 the turn comes
    // before the mirroring, and swapping the two would exchange their results. FileRect holds the
    // inverse of each case, so the two switches must change together.
    QTransform turn;
    switch (orientation) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            return image.transformed(turn.rotate(180));
        case 4:
            return image.mirrored(false, true);
        case 5:
            return image.transformed(turn.rotate(90)).mirrored(true, false);
        case 6:
            return image.transformed(turn.rotate(90));
        case 7:
            return image.transformed(turn.rotate(270)).mirrored(true, false);
        case 8:
            return image.transformed(turn.rotate(270));
        default:
            return image;
    }
}

// The rectangle of the file's own pixels that `shown`, a rectangle of the
// upright picture, comes from; width and height are the file's.
QRect FileRect(int orientation, int width, int height, const QRect& shown) {
    const bool turned = orientation >= 5 && orientation <= 8;
    // Orientations 5 to 8 swap the sides, and the mirrored coordinates below are counted within
    // the upright size.
    const int uprightWidth = turned ? height : width, uprightHeight = turned ? width : height;
    auto fromUpright = [&](QPoint at) {
        const int u = at.x(), v = at.y();
        const int mirroredU = uprightWidth - 1 - u, mirroredV = uprightHeight - 1 - v;
        switch (orientation) {
            case 2:
                return QPoint(mirroredU, v);
            case 3:
                return QPoint(mirroredU, mirroredV);
            case 4:
                return QPoint(u, mirroredV);
            case 5:
                return QPoint(v, u);
            case 6:
                return QPoint(v, mirroredU);
            case 7:
                return QPoint(mirroredV, mirroredU);
            case 8:
                return QPoint(mirroredV, u);
            default:
                return at;
        }
    };
    // Corner pixels to corner pixels (QRect::normalized would treat them as
    // edges and lose one pixel on each turned side).
    const QPoint a = fromUpright(shown.topLeft()), b = fromUpright(shown.bottomRight());
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The decoded raster as an image; a null one (with the reason) when it is
// empty or of a kind the view cannot show.
QImage ImageOf(const Raster& raster, const std::string& why, QString& reason) {
    // The product is taken in 64 bits, as width times height could overflow an int.
    if (raster.pixels.empty() || qint64(raster.width) * raster.height > kMaxDisplayPixels * 2) {
        reason = QString::fromStdString(why);
        return QImage();
    }
    const bool grey = raster.components == 1;
    if (!grey && raster.components != 3) {
        reason = QStringLiteral("unsupported colour space");
        return QImage();
    }
    QImage image(raster.width, raster.height,
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull()) {
        reason = QStringLiteral("not enough memory for the picture");
        return QImage();
    }
    const size_t rowBytes = static_cast<size_t>(raster.width) * raster.components;
    // Copied row by row because QImage pads its rows to four bytes while the raster's are packed:
    // five RGB pixels take 15 bytes there and 16 here.
    for (int y = 0; y < raster.height; ++y)
        std::memcpy(image.scanLine(y), raster.pixels.data() + y * rowBytes, rowBytes);
    return image;
}

// One decode for display with these options.
QImage DecodeWith(const std::vector<unsigned char>& bytes, const DecodeOptions& options,
                  QString& reason) {
    std::string why;
    CJpegDecoder decoder(options);
    if (!decoder.Open(bytes.data(), bytes.size(), why)) {
        reason = QString::fromStdString(why);
        return QImage();
    }
    // Decode finishes before ImageOf runs, and why is passed by reference, so ImageOf sees the
    // text Decode left in it.
    return ImageOf(decoder.Decode(why), why, reason);
}

// The options of every decode for display, and the file's header.
bool ReadHeader(const std::vector<unsigned char>& bytes, const std::atomic<int>* stop,
                DecodeOptions& options, JpegHeader& header, QString& reason) {
    // These settings stay in options for the caller, which adds a scale or a region before the
    // real decode. The stop flag is held by pointer and must outlive that decode.
    options.jobState = stop;
    options.acceptDamaged = true;  // shown as the library repairs it
    std::string why;
    CJpegDecoder decoder(options);
    if (!decoder.Open(bytes.data(), bytes.size(), why)) {
        reason = QString::fromStdString(why);
        return false;
    }
    header = decoder.Header();
    return true;
}

}  // namespace

// Picks the largest reduction of 1, 2, 4 or 8 that still covers the wanted size, and goes further
// while the picture has more than kMaxDisplayPixels. For 8000x6000 and a cover of 1500x1000, 4
// gives 2000x1500 and covers, but 8 gives 1000x750 and does not; 4 stays if its 3,000,000 pixels
// are within the limit. A default QSize is covered by every candidate and gives 8.
int DisplayScale(int width, int height, QSize cover) {
    int denom = 1;
    for (int candidate : {2, 4, 8}) {
        // Rounded up, so a side of 1001 halves to 501.
        const int w = (width + candidate - 1) / candidate, h = (height + candidate - 1) / candidate;
        const bool covers = w >= cover.width() && h >= cover.height();
        const qint64 before = qint64((width + denom - 1) / denom) * ((height + denom - 1) / denom);
        if (covers || before > kMaxDisplayPixels) denom = candidate;
    }
    return denom;
}

DisplayedPicture DisplayPicture(const std::vector<unsigned char>& bytes, QSize cover,
                                const std::atomic<int>* stop, QString& reason) {
    DecodeOptions options;
    JpegHeader header;
    if (!ReadHeader(bytes, stop, options, header, reason)) return {};
    options.scaleDenom = DisplayScale(header.width, header.height, cover);
    const QImage image = DecodeWith(bytes, options, reason);
    if (image.isNull()) return {};
    const int orientation = OrientationOf(bytes);
    const bool turned = orientation >= 5 && orientation <= 8;
    // The size comes from the header and not from the reduced image, with its sides swapped like
    // the picture's: 4000x3000 at orientation 6 is reported as 3000x4000.
    return {Upright(image, orientation),
            turned ? QSize(header.height, header.width) : QSize(header.width, header.height)};
}

QImage DisplayRegion(const std::vector<unsigned char>& bytes, const QRect& shown,
                     const std::atomic<int>* stop, QString& reason) {
    DecodeOptions options;
    JpegHeader header;
    if (!ReadHeader(bytes, stop, options, header, reason)) return QImage();
    const int orientation = OrientationOf(bytes);
    // The request is in upright pixels but the decoder cuts in the file's own, so the rectangle is
    // turned back first.
    const QRect file = FileRect(orientation, header.width, header.height, shown);
    options.region = {file.x(), file.y(), file.width(), file.height()};
    const QImage image = DecodeWith(bytes, options, reason);
    // Turning the cut alone is enough: the 40x50 piece of the example in FileRect comes out 50x40,
    // as it was asked for.
    return image.isNull() ? image : Upright(image, orientation);
}

}  // namespace korvane
