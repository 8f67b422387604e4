#include "ui/DisplayPicture.h"

#include "imaging/JpegDecoder.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/MetadataSegments.h"

#include <QTransform>

#include <cstring>
#include <string>

namespace korvane {

namespace {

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

}  // namespace

int DisplayScale(int width, int height, QSize cover) {
    int denom = 1;
    for (int candidate : {2, 4, 8}) {
        const int w = (width + candidate - 1) / candidate, h = (height + candidate - 1) / candidate;
        const bool covers = w >= cover.width() && h >= cover.height();
        const qint64 before = qint64((width + denom - 1) / denom) * ((height + denom - 1) / denom);
        if (covers || before > kMaxDisplayPixels) denom = candidate;
    }
    return denom;
}

QImage DisplayPicture(const std::vector<unsigned char>& bytes, QSize cover,
                      const std::atomic<int>* stop, QString& reason) {
    std::string why;
    DecodeOptions options;
    options.jobState = stop;
    options.acceptDamaged = true;  // shown as the library repairs it
    CJpegDecoder decoder(options);
    if (!decoder.Open(bytes.data(), bytes.size(), why)) {
        reason = QString::fromStdString(why);
        return QImage();
    }
    const JpegHeader& header = decoder.Header();
    DecodeOptions scaled = options;
    scaled.scaleDenom = DisplayScale(header.width, header.height, cover);
    CJpegDecoder scaledDecoder(scaled);
    if (!scaledDecoder.Open(bytes.data(), bytes.size(), why)) {
        reason = QString::fromStdString(why);
        return QImage();
    }
    const Raster raster = scaledDecoder.Decode(why);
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
    for (int y = 0; y < raster.height; ++y)
        std::memcpy(image.scanLine(y), raster.pixels.data() + y * rowBytes, rowBytes);
    return Upright(image, OrientationOf(bytes));
}

}  // namespace korvane
