#pragma once

namespace korvane {

// The cores this process may use: its CPU affinity set, lowered to the
// cgroup v2 CPU quota (cpu.max) when one is set. At least 1.
unsigned AvailableCores();

}  // namespace korvane
