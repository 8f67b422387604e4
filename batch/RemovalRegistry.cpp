#include "batch/RemovalRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    bool isFolder = false;
    int dirFd = AT_FDCWD;  // the path is relative to it
    bool checkIdentity = false;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[PATH_MAX];
};

// Enough for the temporary folder, its files and every file in flight at
// any --jobs a machine can use; only the slots in use are ever touched, so
// the table's pages cost nothing until then. A path that finds no slot is
// still removed by its owner, only not by a second stop signal.
constexpr int kSlots = 1024;
Slot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

int Fill(int dirFd, const char* path, bool isFolder, bool checkIdentity, dev_t dev, ino_t ino) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        Slot& slot = g_slots[i];
        std::memcpy(slot.path, path, length + 1);
        slot.isFolder = isFolder;
        slot.dirFd = dirFd;
        slot.checkIdentity = checkIdentity;
        slot.dev = dev;
        slot.ino = ino;
        slot.state.store(kReady);
        return i;
    }
    return -1;
}

}  // namespace

int Register(const char* path, bool isFolder) {
    return Fill(AT_FDCWD, path, isFolder, false, 0, 0);
}

int RegisterInFolder(int folderFd, const char* name) {
    return Fill(folderFd, name, false, false, 0, 0);
}

int RegisterFolderIn(int parentFd, const char* name, dev_t dev, ino_t ino) {
    return Fill(parentFd, name, true, true, dev, ino);
}

void Unregister(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree);
}

void RemoveRegisteredNow() {
    for (const bool folders : {false, true})
        for (Slot& slot : g_slots) {
            if (slot.state.load() != kReady || slot.isFolder != folders) continue;
            if (!folders) {
                unlinkat(slot.dirFd, slot.path, 0);
                continue;
            }
            struct stat st;
            if (slot.checkIdentity &&
                (fstatat(slot.dirFd, slot.path, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !S_ISDIR(st.st_mode) || st.st_dev != slot.dev || st.st_ino != slot.ino))
                continue;
            unlinkat(slot.dirFd, slot.path, AT_REMOVEDIR);
        }
}

}  // namespace removal

}  // namespace korvane
