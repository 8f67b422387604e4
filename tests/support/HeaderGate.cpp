/*
 * Puts a gate behind libjpeg's header read. The replacement calls the next jpeg_read_header in the
 * library search order, then polls while the gate is closed and the size matches. The test and the
 * decoding threads share only the atomics above.
 */
#include "tests/support/HeaderGate.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>

namespace {

std::atomic<unsigned> armedWidth{0}, armedHeight{0};
std::atomic<bool> open{true};
std::atomic<int> held{0};

void Wait() {
    ++held;
    // The bound counts polls, not time, and ends only a broken run.
    for (int i = 0; i < 60000 && !open.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

using ReadHeader = int (*)(j_decompress_ptr, boolean);

}  // namespace

namespace header_gate {

// The gate closes last, so a read that finds it newly closed also finds the new size and the
// zeroed count.
void Arm(unsigned width, unsigned height) {
    held = 0;
    armedWidth = width;
    armedHeight = height;
    open = false;
}

void Open() {
    open = true;
}

int Held() {
    return held.load();
}

}  // namespace header_gate

extern "C" int jpeg_read_header(j_decompress_ptr cinfo, boolean requireImage) {
    static const auto next = reinterpret_cast<ReadHeader>(dlsym(RTLD_NEXT, "jpeg_read_header"));
    const int status = next(cinfo, requireImage);
    if (status == JPEG_HEADER_OK && !open.load() && cinfo->image_width == armedWidth.load() &&
        cinfo->image_height == armedHeight.load())
        Wait();
    return status;
}
