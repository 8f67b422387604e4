#pragma once

namespace korvane {

// Files that must not outlive the process even when it ends at once (a
// second stop signal): the staging files in flight that have a name.
// Register and Unregister are called by their owners; RemoveRegisteredNow
// only uses async-signal-safe calls, so a signal handler may call it.
namespace removal {

// A slot number for Unregister, or -1 when the path is too long or all
// slots are taken (the file is then only removed by its owner).
int Register(const char* path);
void Unregister(int slot);

// Unlinks every registered file.
void RemoveRegisteredNow();

}  // namespace removal

}  // namespace korvane
