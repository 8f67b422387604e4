#pragma once

#include "imaging/JpegCodec.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>

// What the program's own codec makes of a file when no stage runs: the
// bytes a fresh result is compared with.
inline Bytes FreshEncoding(const std::string& path, int quality) {
    TempDir dir;
    const korvane::CJpegCodec codec;
    const korvane::Raster raster = codec.DecodeFile(path);
    EXPECT_FALSE(raster.pixels.empty());
    EXPECT_TRUE(codec.EncodeFile(dir / "fresh.jpg", raster, quality));
    return ReadBytes(dir / "fresh.jpg");
}
