#pragma once

#include "tests/support/TestFiles.h"

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

// How a fixture JPEG is made with libjpeg.
struct JpegRecipe {
    int width = 64;
    int height = 48;
    int components = 3;
    J_COLOR_SPACE inSpace = JCS_RGB;
    // Colour space of the file; JCS_UNKNOWN keeps what jpeg_set_defaults picks.
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
    int quality = 90;
    bool progressive = false;
    bool optimize = false;
    bool oneScanPerComponent = false;  // needed for more than 4 components
    // The first component's sampling (and a YCCK file's K); 0: the library's.
    int hSampling = 0, vSampling = 0;
    bool wideQuantTable = false;        // table 0's high frequencies above 255: a 16-bit table
    bool writeJfif = true;              // only used with fileSpace overrides
    std::vector<Bytes> app1Payloads;    // written as APP1 segments after SOI/APP0
    std::vector<jpeg_scan_info> scans;  // a scan script of one's own (progressive)
    unsigned seed = 1;
};

// Smooth gradients with a little noise: photograph-like enough for the
// encoder to behave normally, fully determined by the seed.
Bytes MakePattern(int width, int height, int components, unsigned seed);

// Pixel bytes of pure noise, fully determined by the seed: a picture that
// compresses badly, so that its re-encoding at a higher quality grows.
Bytes MakeNoise(size_t size, unsigned seed);

// A JPEG file in memory. pixels may be empty: MakePattern is used then.
Bytes MakeJpeg(const JpegRecipe& recipe, const Bytes& pixels = {});
void WriteJpeg(const std::string& path, const JpegRecipe& recipe, const Bytes& pixels = {});

// A small photograph-like colour picture at a high quality, so that its
// re-encoding at the default quality is smaller than itself.
void WritePhoto(const std::string& path, int width, int height, unsigned seed = 1,
                int quality = 97);

struct DecodedJpeg {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    Bytes pixels;
};
// Decodes with libjpeg at its defaults, independent of the code under test.
DecodedJpeg DecodeJpeg(const Bytes& file);

// What the marker structure of a JPEG file says.
struct JpegStructure {
    bool valid = false;
    int sofMarker = -1;  // 0xC0 baseline, 0xC2 progressive, ...
    int scans = 0;
    int components = 0;
    std::vector<int> hSampling, vSampling, quantSelector;
    std::vector<std::vector<int>> quantTables;  // by table id, natural order irrelevant
    int huffmanTables = 0;
    bool standardHuffman = false;  // any DHT equal to a standard table
    bool hasJfif = false;
    bool hasAdobe = false;
    int app1Count = 0;
    bool hasRestart = false;
    std::vector<int> markers;  // every marker code before SOS, in order
};
JpegStructure ParseJpegStructure(const Bytes& file);

// A valid progressive scan script of 449 scans (below libjpeg's limit of
// 500, beyond cjpeg's 100) for three components.
std::vector<jpeg_scan_info> ScriptOf449Scans();
