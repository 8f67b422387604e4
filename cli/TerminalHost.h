#pragma once

#include "batch/BatchEngine.h"

#include <chrono>
#include <string>

namespace korvane {

// Runs the batch for a terminal: a progress line on stderr when it is a
// terminal, a line for each failed file and the summary on stdout.
class CTerminalHost : public CBatchEngine {
public:
    explicit CTerminalHost(int rotation) : m_rotation(rotation) {}

    // True when every JPEG file that was counted has been processed.
    bool AllProcessed() const { return m_successCount >= m_totalCount; }
    // True when something beside the files went wrong (a report record was lost).
    bool HadProblem() const { return m_hadProblem; }
    // True when the run ended on a stop request.
    bool Stopped() const { return m_stopped; }

protected:
    int QueryRotation() override { return m_rotation; }
    void SetProgressRange(int upper) override;
    void SetProgressPos(int position) override;
    void ShowMessage(const std::string& text) override;
    void SetControlsIdle(bool) override {}
    void ReportFailure(const std::string& path, const std::string& reason) override;
    void ReportProblem(const std::string& text) override;
    void ReportRunFailure(const std::string& text) override;
    void ShowNotice(const std::string& text) override;

private:
    void DrawProgress() const;

    int m_rotation;
    int m_totalCount = 0;
    int m_successCount = 0;
    int m_filesDone = 0;
    bool m_progressShown = false;
    bool m_drawProgress = false;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_start;
    bool m_hadProblem = false;
};

}  // namespace korvane
