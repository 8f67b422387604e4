#include "fileio/RemovalRegistry.h"

#include <unistd.h>
#include <atomic>
#include <climits>
#include <cstring>

namespace korvane {

namespace removal {
namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

// Enough for every file in flight at any --jobs a machine can use; only the
// slots in use are ever touched, so the table's pages cost nothing until
// then. A path that finds no slot is still removed by its owner, only not
// by a second stop signal.
constexpr int kSlots = 1024;
Slot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

}  // namespace

int Register(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, path, length + 1);
        g_slots[i].state.store(kReady);
        return i;
    }
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree);
}

void RemoveRegisteredNow() {
    for (Slot& slot : g_slots)
        if (slot.state.load() == kReady) unlink(slot.path);
}

}  // namespace removal

}  // namespace korvane
