// Preloaded into korvane (LD_PRELOAD) by tests/ui/xvfb-photographer.sh:
// holds every read of a JPEG header whose picture is KORVANE_HOLD_PICTURE
// (WIDTHxHEIGHT, with a trailing "p" only progressive ones) until the test
// lets it go. The n-th hold makes the file KORVANE_HOLD_DIR/held-n when it
// starts to wait and ends when KORVANE_HOLD_DIR/release-n or .../release-all
// exists. Every decoder of the program and of Qt's image plugin reads the
// header first, on the thread that decodes, so a test can send the window an
// event while a decode of that picture is in flight, for as long as it
// needs, however fast the machine is. Every other call goes to libjpeg at
// once. With KORVANE_HOLD_RENAME set, every renameat is held the same way: a
// result that replaces a file waits there under its staging name, so that a
// test can signal a run while that file exists.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>

namespace {

struct Wanted {
    JDIMENSION width = 0, height = 0;
    bool progressiveOnly = false;
};

Wanted ReadWanted() {
    Wanted wanted;
    const char* value = std::getenv("KORVANE_HOLD_PICTURE");
    unsigned width = 0, height = 0;
    char progressive = 0;
    if (!value || std::sscanf(value, "%ux%u%c", &width, &height, &progressive) < 2) return wanted;
    wanted.width = width;
    wanted.height = height;
    wanted.progressiveOnly = progressive == 'p';
    return wanted;
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

void Hold() {
    static std::atomic<int> holds{0};
    const char* dir = std::getenv("KORVANE_HOLD_DIR");
    if (!dir) return;
    const std::string folder = dir;
    const std::string n = std::to_string(++holds);
    // The mark says which thread waits, for the test's messages.
    if (FILE* mark = std::fopen((folder + "/held-" + n).c_str(), "w")) {
        std::fprintf(mark, "%s\n", gettid() == getpid() ? "the main thread" : "another thread");
        std::fclose(mark);
    }
    const timespec pause{0, 10'000'000};
    while (!Exists(folder + "/release-" + n) && !Exists(folder + "/release-all"))
        nanosleep(&pause, nullptr);
}

using ReadHeader = int (*)(j_decompress_ptr, boolean);
using Rename = int (*)(int, const char*, int, const char*);

}  // namespace

extern "C" int jpeg_read_header(j_decompress_ptr cinfo, boolean requireImage) {
    static const auto next = reinterpret_cast<ReadHeader>(dlsym(RTLD_NEXT, "jpeg_read_header"));
    static const Wanted wanted = ReadWanted();
    const int status = next(cinfo, requireImage);
    if (status == JPEG_HEADER_OK && wanted.width != 0 && cinfo->image_width == wanted.width &&
        cinfo->image_height == wanted.height &&
        (!wanted.progressiveOnly || cinfo->progressive_mode))
        Hold();
    return status;
}

extern "C" int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) {
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    static const bool holdRenames = std::getenv("KORVANE_HOLD_RENAME") != nullptr;
    if (holdRenames) Hold();
    return next(oldFolder, oldName, newFolder, newName);
}
