#pragma once

namespace korvane {

// Keeps freed picture-sized blocks in the process (glibc's allocator would
// hand them back to the system and fault fresh pages in for the next file).
// Called once; later calls do nothing.
void TuneAllocatorOnce();

}  // namespace korvane
