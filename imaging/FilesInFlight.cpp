#include "imaging/FilesInFlight.h"

#include <tbb/task_arena.h>

#include <atomic>

namespace korvane {

namespace {

std::atomic<int> g_filesInFlight{0};

}  // namespace

CFileInFlight::CFileInFlight() {
    g_filesInFlight.fetch_add(1, std::memory_order_relaxed);
}

CFileInFlight::~CFileInFlight() {
    g_filesInFlight.fetch_sub(1, std::memory_order_relaxed);
}

int FilesInFlightNow() {
    return g_filesInFlight.load(std::memory_order_relaxed);
}

int ThreadsForOneFile() {
    const int threads = tbb::this_task_arena::max_concurrency();
    return g_filesInFlight.load(std::memory_order_relaxed) >= threads ? 1 : threads;
}

}  // namespace korvane
