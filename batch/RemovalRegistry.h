#pragma once

#include <sys/types.h>

namespace korvane {

// Paths that must not outlive the process even when it ends at once (a
// second stop signal): the run's temporary folder and the staging files in
// flight. Register and Unregister are called by their owners;
// RemoveRegisteredNow only uses async-signal-safe calls, so a signal handler
// may call it.
namespace removal {

// A slot number for Unregister, or -1 when the path is too long or all
// slots are taken (the path is then only removed by its owner).
int Register(const char* path, bool isFolder);
// A file named in an open folder: removed with unlinkat on that folder's
// descriptor, so a link swapped in for the folder's path is never followed.
// The descriptor must stay open until the slot is unregistered.
int RegisterInFolder(int folderFd, const char* name);
// A folder named in an open parent: removed (when empty) only while that
// name still leads to the folder with this device and inode, not to a link
// or another folder put in its place.
int RegisterFolderIn(int parentFd, const char* name, dev_t dev, ino_t ino);
void Unregister(int slot);

// Unlinks every registered file, then removes every registered folder.
void RemoveRegisteredNow();

}  // namespace removal

}  // namespace korvane
