#pragma once

#include "batch/BatchEngine.h"
#include "cli/ProgressLog.h"

#include <chrono>
#include <string>

namespace korvane {

// Runs the batch for a terminal: a progress line on stderr when it is a
// terminal, a line for each failed file, the summary on stdout and its
// details on stderr; a dry run's decisions and totals on stdout.
class CTerminalHost : public CBatchEngine {
public:
    // quiet: no summary details (the first line, failures and notices stay).
    CTerminalHost(int rotation, bool quiet) : m_rotation(rotation), m_quiet(quiet) {}

    // Progress lines for logs every seconds; 0: every minute when standard
    // error is not a terminal.
    void SetProgressLog(unsigned seconds) { m_progressLogSeconds = seconds; }

    // True when every JPEG file that was counted has been processed.
    bool AllProcessed() const { return m_successCount >= m_totalCount; }
    // True when something beside the files went wrong (a report record was lost).
    bool HadProblem() const { return m_hadProblem; }
    // True when the run ended on a stop request.
    bool Stopped() const { return m_stopped; }
    // What the run did, as the engine counted it.
    const RunTotals& Totals() const { return m_totals; }

protected:
    int QueryRotation() override { return m_rotation; }
    void SetProgressRange(int upper) override;
    void SetProgressPos(int position) override;
    void ReportProgress(const RunProgress& progress) override;
    void SetControlsIdle(bool) override {}
    void ReportFailure(const std::string& path, const std::string& reason) override;
    void ReportProblem(const std::string& text) override;
    void ReportRunFailure(const std::string& text) override;
    void ShowNotice(const std::string& text) override;
    // Dropped with --quiet, as the summary's details are.
    void ShowHint(const std::string& text) override;
    // The summary on stdout and its details on stderr; after a dry run, its
    // totals.
    void RunEnded(const RunTotals& totals) override;
    void ReportPlanned(const std::string& path, PlannedAction action,
                       const std::string& reason) override;
    void FileRecorded(const FileRecord& record) override;

private:
    void StartProgressLog();
    void ShowSummary();
    void ShowDryRunTotals() const;

    void DrawProgress() const;

    int m_rotation;
    bool m_quiet;
    RunTotals m_totals;
    int m_otherShard = 0;  // a dry run's files of other shards
    int m_totalCount = 0;
    int m_successCount = 0;
    RunProgress m_progress;
    bool m_progressShown = false;
    bool m_drawProgress = false;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_start;
    bool m_hadProblem = false;
    unsigned m_progressLogSeconds = 0;
    CProgressLog m_progressLog;
};

}  // namespace korvane
