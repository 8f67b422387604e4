#pragma once
// For runs with korvane_hold_decode preloaded (tests/support/HoldAtDecode.cpp).
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Waits until the preloaded hold has stopped the n-th call it watches. The
// bound counts polls, not time, and ends only a broken run.
inline bool WaitForHold(const std::string& holdFolder, int n) {
    const std::string mark = holdFolder + "/held-" + std::to_string(n);
    for (int i = 0; i < 60000; ++i) {
        if (access(mark.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
