#include "imaging/BlockPool.h"

#include "imaging/FilesInFlight.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace korvane {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From here on a block starts on a huge page, so that one asked for (see
// PixelBlock) can be one.
constexpr size_t kHugeBlockMin = 2 * kHugePage;

// What a pooled request of `bytes` is allocated as: the next power of two,
// so that a block serves every later request down to half its size (the
// pictures of a run grow and shrink; the pages a smaller one leaves
// untouched are never faulted in).
size_t PooledCapacity(size_t bytes) {
    return bytes > (SIZE_MAX >> 1) ? 0 : std::bit_ceil(bytes);
}

// posix_memalign: aligned_alloc would want a size that is a multiple of
// the alignment, and rounding a picture's block up to one costs the heap
// its fit (seen at one job: three times the page faults).
unsigned char* AllocateFresh(size_t capacity) {
    const size_t alignment = capacity >= kHugeBlockMin ? kHugePage : alignof(std::max_align_t);
    void* block = nullptr;
    return posix_memalign(&block, alignment, capacity) == 0 ? static_cast<unsigned char*>(block)
                                                            : nullptr;
}

class Pool {
public:
    // Never destroyed: a block freed by a static object at exit still finds it.
    static Pool& Instance() {
        static Pool* const pool = new Pool;
        return *pool;
    }

    // A kept block of at least `capacity` bytes and at most twice that,
    // else a fresh one after the kept blocks that no longer fit the limit
    // are freed; null when memory is short.
    unsigned char* Take(size_t& capacity) {
        std::vector<unsigned char*> dropped;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto fit = m_kept.lower_bound(capacity);
            if (fit != m_kept.end() && fit->first / 2 <= capacity) {
                capacity = fit->first;
                unsigned char* block = fit->second;
                m_kept.erase(fit);
                m_state.kept -= capacity;
                m_state.inUse += capacity;
                ++m_state.taken;
                return block;
            }
            DropBeyond(capacity, dropped);
            m_state.inUse += capacity;
            ++m_state.fresh;
        }
        Free(dropped);
        unsigned char* block = AllocateFresh(capacity);
        if (!block) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_state.inUse -= capacity;
        }
        return block;
    }

    void GiveBack(unsigned char* block, size_t capacity) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_state.inUse -= capacity;
            if (!m_limits.empty() && m_state.inUse + m_state.kept + capacity <= Limit()) {
                m_kept.emplace(capacity, block);
                m_state.kept += capacity;
                return;
            }
        }
        std::free(block);
    }

    void AddLimit(uint64_t limit) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_limits.insert(limit);
    }

    void RemoveLimit(uint64_t limit) {
        std::vector<unsigned char*> dropped;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_limits.erase(m_limits.find(limit));
            DropBeyond(0, dropped);
        }
        Free(dropped);
    }

    bool Keeps() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return Limit() > 0;
    }

    BlockPoolState State() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }

private:
    uint64_t Limit() const { return m_limits.empty() ? 0 : *m_limits.rbegin(); }

    // Takes out the kept blocks, largest first, until `more` bytes fit
    // beside the others within the limit. Under the lock; the caller frees
    // them after it.
    void DropBeyond(uint64_t more, std::vector<unsigned char*>& dropped) {
        while (!m_kept.empty() && m_state.inUse + m_state.kept + more > Limit()) {
            const auto largest = std::prev(m_kept.end());
            m_state.kept -= largest->first;
            dropped.push_back(largest->second);
            m_kept.erase(largest);
        }
    }

    static void Free(const std::vector<unsigned char*>& blocks) {
        for (unsigned char* block : blocks)
            std::free(block);
    }

    std::mutex m_mutex;
    std::multimap<size_t, unsigned char*> m_kept;  // by capacity
    std::multiset<uint64_t> m_limits;              // one per live scope
    BlockPoolState m_state;
};

}  // namespace

PooledBlock PooledBlock::Take(size_t bytes) {
    PooledBlock block;
    if (bytes == 0) return block;
    if (bytes < kPooledBlockMin) {
        block.m_data = {static_cast<unsigned char*>(std::malloc(bytes)), GiveBackBlock{bytes}};
        return block;
    }
    // Rounded up only where it may be kept for a later, larger request.
    size_t capacity = Pool::Instance().Keeps() ? PooledCapacity(bytes) : bytes;
    if (capacity == 0) return block;
    unsigned char* data = Pool::Instance().Take(capacity);
    if (data) block.m_data = {data, GiveBackBlock{capacity}};
    return block;
}

void GiveBackBlock::operator()(unsigned char* block) const {
    if (capacity < kPooledBlockMin)
        std::free(block);
    else
        Pool::Instance().GiveBack(block, capacity);
}

CBlockPoolScope::CBlockPoolScope(uint64_t limitBytes) : m_limit(limitBytes) {
    Pool::Instance().AddLimit(m_limit);
}

CBlockPoolScope::~CBlockPoolScope() {
    Pool::Instance().RemoveLimit(m_limit);
}

BlockPoolState BlockPoolNow() {
    return Pool::Instance().State();
}

}  // namespace korvane
