/*
 * Turns counters that other threads update into key=value lines, written at a steady pace by a
 * thread of its own. The counters are atomics read one by one without the mutex, so a line may mix
 * values from slightly different moments; the mutex guards the stop flag. Stop must return before
 * the stream given to Start is closed.
 */
#include "cli/ProgressLog.h"

#include <cinttypes>

namespace korvane {

// With 10 of 25 files done after 4 s, the rate is 2.5 and the 15 left give 15 / 2.5 + 0.5 = 6.5,
// cut to eta_s=6.
std::string ProgressLogLine(const ProgressCounts& counts, double elapsedSeconds) {
    const double rate = elapsedSeconds > 0 ? counts.filesDone / elapsedSeconds : 0.0;
    const int64_t left =
        counts.filesTotal > counts.filesDone ? counts.filesTotal - counts.filesDone : 0;
    const int64_t eta = rate > 0 ? static_cast<int64_t>(left / rate + 0.5) : (left == 0 ? 0 : -1);
    char line[320];
    std::snprintf(line, sizeof line,
                  "korvane-batch: progress files_done=%" PRId64 " files_total=%" PRId64
                  " failed=%" PRId64 " bytes_in=%" PRIu64 " bytes_out=%" PRIu64
                  " rate=%.2f elapsed_s=%" PRId64 " eta_s=%" PRId64 "\n",
                  counts.filesDone, counts.filesTotal, counts.failed, counts.bytesIn,
                  counts.bytesOut, rate, static_cast<int64_t>(elapsedSeconds), eta);
    return line;
}

void CProgressLog::Start(std::chrono::seconds interval, bool finalLine, FILE* out) {
    if (Running()) return;
    m_interval = interval;
    m_finalLine = finalLine;
    m_out = out;
    m_start = std::chrono::steady_clock::now();
    m_stop = false;
    m_thread = std::thread([this] { Loop(); });
}

void CProgressLog::Stop() {
    if (!Running()) return;
    {
        // Set under the lock, so the change cannot fall between the loop's check and its sleep,
        // where the wake-up would be lost.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // After the join no other thread touches m_wroteLine or writes lines.
    if (m_finalLine || m_wroteLine) WriteLine();
}

void CProgressLog::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto due = m_start + m_interval;
    for (;;) {
        if (m_wake.wait_until(lock, due, [this] { return m_stop; })) return;
        WriteLine();
        m_wroteLine = true;
        // Counted from the last due time, not from now, so slow writes don't shift the schedule.
        due += m_interval;
    }
}

void CProgressLog::WriteLine() {
    ProgressCounts counts;
    counts.filesTotal = m_total;
    counts.filesDone = m_done;
    counts.failed = m_failed;
    counts.bytesIn = m_bytesIn;
    counts.bytesOut = m_bytesOut;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::fputs(ProgressLogLine(counts, elapsed).c_str(), m_out);
    std::fflush(m_out);
}

}  // namespace korvane
