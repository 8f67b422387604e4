#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane {

// Large blocks (rasters, coefficient planes, the encoder's bands) that go
// back to a process-wide pool when freed, so that the next file takes pages
// that are already mapped instead of faulting fresh ones in every 4 KiB.
// Outside a CBlockPoolScope the pool keeps nothing: a freed block goes back
// to the system allocator at once, as a plain allocation would.

// Blocks below this size are plain allocations: the allocator keeps them
// mapped anyway, and they would only crowd the pool.
inline constexpr size_t kPooledBlockMin = size_t{256} << 10;

// Gives a block back to the pool, or to the system allocator when it is
// below the pooled size.
struct GiveBackBlock {
    size_t capacity = 0;
    void operator()(unsigned char* block) const;
};

class PooledBlock {
public:
    PooledBlock() = default;
    PooledBlock(PooledBlock&&) noexcept = default;
    PooledBlock& operator=(PooledBlock&&) noexcept = default;
    PooledBlock(const PooledBlock&) = delete;
    PooledBlock& operator=(const PooledBlock&) = delete;
    ~PooledBlock() = default;

    // At least `bytes` bytes of unspecified content (a block taken from the
    // pool holds what its last user left), aligned for any scalar type and,
    // when large, to a huge page; empty when memory is short or bytes is 0.
    static PooledBlock Take(size_t bytes);

    unsigned char* data() const { return m_data.get(); }
    // The bytes the block really holds: at least what was asked for.
    size_t capacity() const { return m_data.get_deleter().capacity; }
    bool empty() const { return m_data == nullptr; }

private:
    std::unique_ptr<unsigned char, GiveBackBlock> m_data;
};

// While a scope with a limit above 0 lives, the pool keeps freed blocks, as
// long as the blocks in use and those it keeps together stay within the
// largest limit of the live scopes (a run's memory budget); beyond that it
// frees the blocks it keeps, largest first. The last scope to end frees
// them all.
class CBlockPoolScope {
public:
    explicit CBlockPoolScope(uint64_t limitBytes);
    ~CBlockPoolScope();
    CBlockPoolScope(const CBlockPoolScope&) = delete;
    CBlockPoolScope& operator=(const CBlockPoolScope&) = delete;

private:
    uint64_t m_limit;
};

// What the pool holds now, for tests and benchmarks.
struct BlockPoolState {
    uint64_t inUse = 0;  // bytes of pooled-size blocks handed out
    uint64_t kept = 0;   // bytes of freed blocks waiting for reuse
    uint64_t taken = 0;  // blocks handed out from what it kept, ever
    uint64_t fresh = 0;  // pooled-size blocks allocated anew, ever
};
BlockPoolState BlockPoolNow();

}  // namespace korvane
