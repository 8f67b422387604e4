#pragma once

#include "imaging/MemoryBudget.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace korvane {

// A counting budget of bytes. A job takes a lease for its estimate and waits
// until the jobs before it have given back enough; a job that needs more
// than the whole budget waits until it can run alone.
class CJobBudget {
public:
    explicit CJobBudget(size_t totalBytes) : m_total(totalBytes > 0 ? totalBytes : 1) {}
    CJobBudget(const CJobBudget&) = delete;
    CJobBudget& operator=(const CJobBudget&) = delete;

    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) {
            other.m_budget = nullptr;
        }
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                Release();
                m_budget = other.m_budget;
                m_bytes = other.m_bytes;
                other.m_budget = nullptr;
            }
            return *this;
        }
        ~Lease() { Release(); }
        void Release();

    private:
        friend class CJobBudget;
        Lease(CJobBudget* budget, size_t bytes) : m_budget(budget), m_bytes(bytes) {}
        CJobBudget* m_budget = nullptr;
        size_t m_bytes = 0;
    };

    // True for a job whose estimate is beyond the whole budget: such a file
    // is refused before anything large is allocated.
    bool ExceedsWhole(size_t bytes) const { return bytes > m_total; }

    Lease Acquire(size_t bytes);

    size_t Total() const { return m_total; }

private:
    void Give(size_t bytes);

    const size_t m_total;
    size_t m_used = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
};

}  // namespace korvane
