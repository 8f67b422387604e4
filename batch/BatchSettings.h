#pragma once

#include "batch/CpuCount.h"

#include <cstdint>
#include <string>

namespace korvane {

// The settings of one run. The host fills them before a run starts and leaves
// them alone until it has ended.
struct BatchSettings {
    std::string m_strSourceFolder;
    unsigned m_nQuality = 80;
    std::string m_strResultFolder;
    unsigned m_nSizeLimit = 1024;
    bool m_bResize = false;
    bool m_bSubfolders = false;
    // Files in flight at once; 1 processes them one after the other.
    unsigned m_nJobs = AvailableCores();
    // Bytes the files in flight may use together; 0: DefaultMemoryBudget().
    uint64_t m_nMemoryLimit = 0;
    // Process sources cut short or with corrupt data as the library repairs
    // them, instead of failing them.
    bool m_bAcceptDamaged = false;
};

enum JobState : int { Idle = 0, Running = 1, StopRequested = 2 };

// Index of the rotation choice, also its position in the rotation list.
enum Rotation : int { RotateNone = 0, RotateCW = 1, RotateHalf = 2, RotateCCW = 3 };

}  // namespace korvane
