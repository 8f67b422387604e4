#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace korvane {

// What a progress log line tells.
struct ProgressCounts {
    int64_t filesTotal = 0;
    int64_t filesDone = 0;
    int64_t failed = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

// The line for counts after elapsedSeconds, '\n' included: "korvane-batch:
// progress" and key=value pairs (rate in files per second; eta_s -1 while no
// rate is known).
std::string ProgressLogLine(const ProgressCounts& counts, double elapsedSeconds);

// Progress for logs (--progress-log): while a run lasts, a thread of its own
// writes one line to the stream every interval, each in one call, so that a
// line never lands inside another; Stop writes the last one (when any was
// due) before the summary follows.
class CProgressLog {
public:
    CProgressLog() = default;
    ~CProgressLog() { Stop(); }
    CProgressLog(const CProgressLog&) = delete;
    CProgressLog& operator=(const CProgressLog&) = delete;

    // Starts the lines; finalLine: the last line comes even when none was due.
    void Start(std::chrono::seconds interval, bool finalLine, FILE* out);
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    void SetTotal(int64_t files) { m_total = files; }
    void SetDone(int64_t files) { m_done = files; }
    void AddFailed() { ++m_failed; }
    void AddBytes(uint64_t in, uint64_t out) {
        m_bytesIn += in;
        m_bytesOut += out;
    }

private:
    void Loop();
    void WriteLine();

    std::atomic<int64_t> m_total{0}, m_done{0}, m_failed{0};
    std::atomic<uint64_t> m_bytesIn{0}, m_bytesOut{0};
    std::chrono::seconds m_interval{0};
    std::chrono::steady_clock::time_point m_start;
    FILE* m_out = nullptr;
    bool m_finalLine = false;
    bool m_wroteLine = false;  // only the thread writes it before Stop joins
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace korvane
