#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {

class CFileJob;

// Threads of their own that prepare jobs ahead of the files in flight (a
// store's requests: the skip-existing test and the object's fetch), so that
// the transfer of the next files overlaps the work on the current ones. They
// wait on the network, not on the cores, which the files' own threads keep.
// How many are ahead, and how many bytes, is the caller's to bound.
class CJobPrefetch {
public:
    explicit CJobPrefetch(size_t threads);
    // Drops what is still queued; a preparation under way is finished.
    ~CJobPrefetch();
    CJobPrefetch(const CJobPrefetch&) = delete;
    CJobPrefetch& operator=(const CJobPrefetch&) = delete;

    // Prepared on the next free thread, in the order added.
    void Add(std::shared_ptr<CFileJob> job);

private:
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<CFileJob>> m_queue;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

}  // namespace korvane
