/*
 * Decides how many threads one file's stage may use, from a process-wide count of files and a
 * per-thread mark that CFileInFlight sets and undoes.
 */
#include "imaging/FilesInFlight.h"

#include <tbb/task_arena.h>

#include <atomic>

namespace korvane {

namespace {

std::atomic<int> g_filesInFlight{0};

// A file's stages run on the thread that started it (the batch isolates
// each file), so the mark is that thread's.
thread_local bool t_onTheCriticalPath = false;

}  // namespace

bool OnTheCriticalPath(uint64_t fileBytes, uint64_t bytesLeft, int threads) {
    if (bytesLeft == 0 || threads <= 1) return false;
    // With 8 threads and 800 MB left, a file of 100 MB or more qualifies.
    return fileBytes * static_cast<uint64_t>(threads) >= bytesLeft;
}

bool OnTheCriticalPath(uint64_t fileBytes, uint64_t bytesLeft) {
    return OnTheCriticalPath(fileBytes, bytesLeft, tbb::this_task_arena::max_concurrency());
}

CFileInFlight::CFileInFlight(bool onTheCriticalPath)
    : m_outerOnTheCriticalPath(t_onTheCriticalPath) {
    g_filesInFlight.fetch_add(1, std::memory_order_relaxed);
    t_onTheCriticalPath = onTheCriticalPath;
}

CFileInFlight::~CFileInFlight() {
    // Restoring the outer mark lets these objects nest, provided each ends on the thread that made
    // it, in reverse order.
    t_onTheCriticalPath = m_outerOnTheCriticalPath;
    g_filesInFlight.fetch_sub(1, std::memory_order_relaxed);
}

int FilesInFlightNow() {
    return g_filesInFlight.load(std::memory_order_relaxed);
}

int ThreadsForOneFile() {
    const int threads = tbb::this_task_arena::max_concurrency();
    if (t_onTheCriticalPath) return threads;
    // The count includes the asking file: with 8 threads, 7 files in flight give 8 and 8 give 1.
    return g_filesInFlight.load(std::memory_order_relaxed) >= threads ? 1 : threads;
}

}  // namespace korvane
