// korvane-many-scans IN.ppm OUT.jpg: the picture of a binary PPM (P6, 8-bit)
// as a valid progressive JPEG file of 449 scans, more than cjpeg's scan
// scripts allow (100). For the tests that drive the desktop program.
#include "tests/support/JpegFixtures.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: korvane-many-scans IN.ppm OUT.jpg\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();  // the one white-space character before the pixels
    if (!in || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) {
        std::cerr << "korvane-many-scans: " << argv[1] << " is not an 8-bit P6 file\n";
        return 1;
    }
    Bytes pixels(static_cast<size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (!in) {
        std::cerr << "korvane-many-scans: " << argv[1] << " ends early\n";
        return 1;
    }
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 80;
    recipe.scans = ScriptOf449Scans();
    WriteJpeg(argv[2], recipe, pixels);
    return 0;
}
