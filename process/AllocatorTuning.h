#pragma once

namespace korvane {

// Keeps freed picture-sized blocks in the process (glibc's allocator would
// hand them back to the system and fault fresh pages in for the next file).
// Called once; later calls do nothing.
void TuneAllocatorOnce();

// glibc's allocator puts its heap on transparent huge pages only when told
// so at start-up (the glibc.malloc.hugetlb tunable), and a program cannot
// tell it later. With several pictures in flight, small pages cost a fault
// each and a slow release at exit, so the program starts itself again, once,
// with the tunable added to GLIBC_TUNABLES. Returns when that is not needed
// (the tunable is set already, by us or by the user, who may set it to 0) or
// not possible; the program then runs as it is.
void RestartWithHugePageHeap(char* argv[]);

}  // namespace korvane
