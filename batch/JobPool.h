#pragma once

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace korvane {

// Runs pieces of work on oneTBB's threads while the thread that owns the
// pool goes on with its own: it starts work, then waits until some piece has
// ended. The owner decides how many pieces are in flight; the pool has a
// thread for each of them, even while the owner waits outside it.
class CJobPool {
public:
    explicit CJobPool(size_t threads);
    // Waits for every piece that was started.
    ~CJobPool();
    CJobPool(const CJobPool&) = delete;
    CJobPool& operator=(const CJobPool&) = delete;

    // Runs work in the pool, isolated: a thread waiting inside it never takes
    // up another piece. work must not throw.
    void Run(std::function<void()> work);
    // Returns once a piece has ended that was not waited for before.
    void WaitForEnd();

private:
    tbb::global_control m_parallelism;
    tbb::task_arena m_arena;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    size_t m_startedCount = 0;
    size_t m_endedCount = 0;
    size_t m_seenCount = 0;
};

}  // namespace korvane
