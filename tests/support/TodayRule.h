#pragma once

#include "batch/FileJob.h"
#include "imaging/JpegCodec.h"
#include "imaging/Resampler.h"
#include "imaging/Rotator.h"
#include "jpegfile/App1Writer.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/MarkerReader.h"
#include "tests/support/TestFiles.h"

#include <optional>
#include <string>

// What korvane-batch made of a file before it carried colour profiles or
// turned pictures by their Exif tag, rebuilt from the library pieces it used:
// decode, resize (limit > 0), turn by quarter turns clockwise (1: clockwise,
// 3: counter-clockwise; a flag of true is one), encode, the first
// APP1 payload as the marker reader finds it with its dimension tags patched
// in front, then the keep-smaller rule when neither resize nor turn was
// asked. Empty when the file does not go through.
inline Bytes TodayResult(const std::string& path, unsigned resizeLimit = 0, int quarterTurns = 0,
                         int quality = 80) {
    using namespace korvane;
    const Bytes source = ReadBytes(path);
    const CJpegCodec codec;
    Raster raster = codec.DecodeFile(path);
    if (raster.pixels.empty()) return {};
    if (resizeLimit > 0) {
        int w = 0, h = 0;
        if (!ResizeTarget(raster.width, raster.height, resizeLimit, w, h)) return {};
        const CResampler resampler;
        raster.pixels = resampler.Resample(raster.pixels.data(), raster.width, raster.height,
                                           raster.components, w, h);
        raster.width = w;
        raster.height = h;
    }
    if (quarterTurns == 1 || quarterTurns == 3) {
        const CRotator rotator;
        raster.pixels = quarterTurns == 1
                            ? rotator.RotateClockwise(raster.pixels.data(), raster.width,
                                                      raster.height, raster.components)
                            : rotator.RotateCounterClockwise(raster.pixels.data(), raster.width,
                                                             raster.height, raster.components);
        std::swap(raster.width, raster.height);
    }
    if (raster.pixels.empty()) return {};
    Bytes fresh;
    std::string reason;
    if (!codec.EncodeToMemory(raster, quality, fresh, reason)) return {};
    Bytes result = fresh;
    if (std::optional<Payload> payload = ReadApp1Payload(source.data(), source.size())) {
        PatchExifDimensions(payload->data(), static_cast<int>(payload->size()), raster.width,
                            raster.height);
        if (!ComposeWithApp1(fresh.data(), fresh.size(), payload->data(),
                             static_cast<int>(payload->size()), result))
            return {};
    }
    if (resizeLimit == 0 && quarterTurns == 0 && source.size() < result.size()) return source;
    return result;
}
