#include "cli/TerminalHost.h"

#include "cli/RunSummary.h"
#include "cli/TerminalText.h"
#include "cluster/FileReport.h"
#include "i18n/Messages.h"

#include <unistd.h>
#include <cstdio>

namespace korvane {

void CTerminalHost::SetProgressRange(int upper) {
    m_totalCount = upper;
    // A dry run's list is its progress.
    m_drawProgress = isatty(STDERR_FILENO) && upper > 0 && !m_bDryRun && m_progressLogSeconds == 0;
    m_start = std::chrono::steady_clock::now();
    StartProgressLog();
}

void CTerminalHost::SetProgressPos(int position) {
    m_successCount = position;
}

// The line follows the files as they end; the time left, the bytes.
void CTerminalHost::ReportProgress(const RunProgress& progress) {
    m_progress = progress;
    m_progressShown = true;
    m_progressLog.SetDone(progress.filesEnded);
    if (m_drawProgress) DrawProgress();
}

void CTerminalHost::DrawProgress() const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const int ended = m_progress.filesEnded;
    const double rate = seconds > 0 ? ended / seconds : 0.0;
    const int done = ended < m_totalCount ? ended : m_totalCount;
    constexpr int kBarWidth = 30;
    const int filled = m_totalCount > 0 ? done * kBarWidth / m_totalCount : 0;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    char left[32] = "--:--";
    const double remaining = RemainingSeconds(m_progress, seconds);
    if (remaining >= 0) {
        const long whole = static_cast<long>(remaining + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", whole / 60, whole % 60);
    }
    // \033[K clears what a longer earlier line left behind.
    std::fprintf(stderr, "\r[%s] %d/%d  ", bar, done, m_totalCount);
    std::fprintf(stderr, Tr("%.1f 파일/초  남은 시간 %s"), rate, left);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
}

void CTerminalHost::RunEnded(const RunTotals& totals) {
    m_totals = totals;
    m_stopped = totals.stopped;
    if (m_bDryRun)
        ShowDryRunTotals();
    else
        ShowSummary();
}

void CTerminalHost::ShowSummary() {
    m_progressLog.Stop();  // its last line before the summary, never inside it
    if (m_drawProgress && m_progressShown) std::fputs("\n", stderr);
    std::printf("%s\n", TerminalLines(SummaryHeadline(m_totals)).c_str());
    if (m_stopped) std::printf("%s\n", Tr("중지되었습니다: 남은 파일은 처리하지 않았습니다."));
    std::fflush(stdout);
    if (m_quiet) return;
    std::fprintf(stderr, "%s%s\n", SummaryDetails(m_totals).c_str(),
                 CodingMode(m_bLossless, m_bProgressive).c_str());
    std::fflush(stderr);
}

// A dry run shows no summary: its totals end its list.
void CTerminalHost::ShowDryRunTotals() const {
    if (m_quiet) return;
    std::printf("%s\n", DryRunTotals(m_totals, m_otherShard, m_shard.count > 1).c_str());
    if (m_target.Searches())
        std::printf("%s\n", QualityChosenAtRunTime(m_target.rangeMin, m_target.rangeMax).c_str());
    std::fflush(stdout);
}

void CTerminalHost::ReportPlanned(const std::string& path, PlannedAction action,
                                  const std::string& reason) {
    if (action == PlannedAction::OtherShard) ++m_otherShard;
    std::printf("%s\n", PlannedLine(TerminalText(path), action, TerminalText(reason)).c_str());
}

void CTerminalHost::ShowNotice(const std::string& text) {
    // A note on a file comes mid-run: clear of the progress line, as a failure.
    if (m_drawProgress && m_progressShown) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(text).c_str());
    std::fflush(stderr);
}

void CTerminalHost::ShowHint(const std::string& text) {
    if (!m_quiet) ShowNotice(text);
}

void CTerminalHost::ReportFailure(const std::string& path, const std::string& reason) {
    m_progressLog.AddFailed();
    // On its own line, clear of the progress line, which the next file redraws.
    if (m_drawProgress && m_progressShown) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s: %s\n", TerminalText(path).c_str(), TerminalText(reason).c_str());
    std::fflush(stderr);
}

void CTerminalHost::ReportRunFailure(const std::string& text) {
    std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(text).c_str());
    std::fflush(stderr);
}

}  // namespace korvane

namespace korvane {

void CTerminalHost::ReportProblem(const std::string& text) {
    m_hadProblem = true;
    if (m_drawProgress && m_progressShown) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(text).c_str());
    std::fflush(stderr);
}

}  // namespace korvane

namespace korvane {

// Explicitly every so many seconds; otherwise, for a log (standard error
// not a terminal), every minute: a run shorter than that writes none.
void CTerminalHost::StartProgressLog() {
    if (m_bDryRun) return;
    if (m_progressLogSeconds > 0)
        m_progressLog.Start(std::chrono::seconds(m_progressLogSeconds), true, stderr);
    else if (!isatty(STDERR_FILENO))
        m_progressLog.Start(std::chrono::seconds(60), false, stderr);
    m_progressLog.SetTotal(m_totalCount);
}

void CTerminalHost::FileRecorded(const FileRecord& record) {
    m_progressLog.AddBytes(record.bytesIn, record.bytesOut);
}

}  // namespace korvane
