#include "batch/JobPool.h"

#include <algorithm>

namespace korvane {

namespace {

int ThreadsFor(size_t threads) {
    return static_cast<int>(std::clamp<size_t>(threads, 1, 4096));
}

}  // namespace

// The owner waits outside the arena, so every slot goes to a worker, and one
// more worker than the default is allowed for the owner's missing share.
CJobPool::CJobPool(size_t threads)
    : m_parallelism(tbb::global_control::max_allowed_parallelism,
                    std::max<size_t>(ThreadsFor(threads) + 1,
                                     tbb::global_control::active_value(
                                         tbb::global_control::max_allowed_parallelism))),
      m_arena(std::max(ThreadsFor(threads), tbb::this_task_arena::max_concurrency()), 0) {}

CJobPool::~CJobPool() {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_endedCount == m_startedCount; });
}

void CJobPool::Run(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        ++m_startedCount;
    }
    // Enqueued, not executed: the owner never waits for a free slot here.
    m_arena.enqueue([this, work = std::move(work)] {
        tbb::this_task_arena::isolate(work);
        // Told under the lock: the owner may destroy the pool once it sees the count.
        std::lock_guard lock(m_mutex);
        ++m_endedCount;
        m_ended.notify_all();
    });
}

void CJobPool::WaitForEnd() {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_endedCount > m_seenCount; });
    m_seenCount = m_endedCount;
}

}  // namespace korvane
