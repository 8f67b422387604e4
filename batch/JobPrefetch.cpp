/*
 * Runs a fixed set of threads that take jobs from a shared queue and prepare them; m_mutex guards
 * the queue and the ending flag, and the destructor sets that flag, wakes the threads and joins
 * them.
 */
#include "batch/JobPrefetch.h"

#include "batch/FileJob.h"

namespace korvane {

CJobPrefetch::CJobPrefetch(size_t threads) {
    m_threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Work(); });
}

CJobPrefetch::~CJobPrefetch() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void CJobPrefetch::Add(std::shared_ptr<CFileJob> job) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CJobPrefetch::Work() {
    for (;;) {
        std::shared_ptr<CFileJob> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_queue.empty(); });
            if (m_ending) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Outside the lock, so that Add and the other threads can go on while this job is
        // prepared.
        job->PrepareAhead();
    }
}

}  // namespace korvane
