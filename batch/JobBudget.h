#pragma once

#include "imaging/JpegDecoder.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace korvane {

// The memory a run lets its files in flight use together, by default: a
// placeholder fraction of physical memory.
size_t DefaultJobBudgetBytes();

// What one file needs at its peak, from its header and the size it will be
// encoded at: the decoded raster, a progressive source's coefficient arrays,
// the resized or turned copy, the encoder's coefficient buffer (optimised
// Huffman tables need the whole picture), and the file's bytes in memory.
// Rounded up rather than down: an estimate too low lets files crowd memory.
size_t EstimateJobBytes(const JpegHeader& header, int outWidth, int outHeight, size_t sourceBytes);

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

    // True for a job that can only run with the whole budget to itself. The
    // place for a rule that refuses such a file instead of running it alone.
    bool ExceedsWhole(size_t bytes) const { return bytes > m_total; }

    Lease Acquire(size_t bytes);

    size_t Total() const { return m_total; }
    size_t InUse() const;

private:
    void Give(size_t bytes);

    const size_t m_total;
    size_t m_used = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
};

}  // namespace korvane
