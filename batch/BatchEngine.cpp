/*
 * Frames a batch run: it sets the job state, trims the folder names, counts the tree, has it
 * processed and hands the totals to the host. CBatchRun does the walking and scheduling and
 * CFileJob the work on one file; the engine gives them its settings, and gives a run its memory
 * budget. The entry points for a count, a folder or a single file leave the job state as they find
 * it.
 */
#include "batch/BatchEngine.h"

#include "batch/BatchRun.h"
#include "batch/FileJob.h"
#include "batch/JobBudget.h"
#include "batch/RunHints.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"
#include "process/AllocatorTuning.h"

#include <chrono>
#include <cstdio>

namespace korvane {

namespace {

// A limit of 0 means that none was set.
uint64_t BudgetBytes(const BatchSettings& settings) {
    return settings.m_nMemoryLimit != 0 ? settings.m_nMemoryLimit : DefaultMemoryBudget();
}

}  // namespace

CBatchEngine::CBatchEngine() {
    TuneAllocatorOnce();
}

// The optional host operations do nothing by default, so a host overrides just the ones it can
// show.
void CBatchEngine::ReportFailure(const std::string&, const std::string&) {}

void CBatchEngine::ShowNotice(const std::string&) {}

void CBatchEngine::ReportProblem(const std::string&) {}

void CBatchEngine::ReportProgress(const RunProgress&) {}

void CBatchEngine::ReportPlanned(const std::string&, PlannedAction, const std::string&) {}

bool CBatchEngine::RunBatch() {
    // A host may already have stored Running, and a stop pressed since then
    // must not be overwritten.
    int expected = Idle;
    m_jobState.compare_exchange_strong(expected, Running);
    const bool started = StartAndRun();
    // The one way out, whatever happened.
    m_jobState = Idle;
    SetControlsIdle(true);
    return started;
}

bool CBatchEngine::StartAndRun() {
    const auto started = std::chrono::steady_clock::now();

    const std::string source = TrimWhiteSpace(m_strSourceFolder);
    const std::string result = TrimWhiteSpace(m_strResultFolder);
    if (source.empty() || result.empty()) return true;

    RunTotals totals;
    int totalCount = 0;
    int successCount = 0;
    int filesInSubfolders = 0;
    {
        // Declared before the run, which keeps a pointer to it, so that it is destroyed after the
        // run.
        CJobBudget budget(BudgetBytes(*this));
        CBatchRun run(*this, WithOneTrailingSlash(source), WithOneTrailingSlash(result), &budget);
        // Must precede Process: it sets the file and byte totals that the progress reports carry.
        // It goes over a walk of its own, so Process still starts at the first entry.
        const TreeCount count = run.Count();
        totalCount = count.files;
        if (count.metResultFolder && m_jobState.load() != StopRequested)
            ShowNotice(
                Tr("결과 폴더가 원본 폴더 안에 있습니다. 결과 폴더 안의 파일은 "
                   "원본으로 처리하지 않습니다."));
        SetProgressRange(totalCount);
        SetProgressPos(0);
        run.Process();
        successCount = run.SuccessCount();
        totals = run.Totals();
        // Costs another walk, so it is done only when nothing was found and subfolders were off;
        // the number feeds the hints below.
        if (totalCount == 0 && !m_bSubfolders) filesInSubfolders = run.CountInSubfolders();
    }

    totals.counted = totalCount;
    totals.succeeded = successCount;
    // Read before RunBatch stores Idle, which wipes out the trace of a stop.
    totals.stopped = m_jobState.load() == StopRequested;
    totals.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    for (const std::string& hint : RunHints(*this, totals, filesInSubfolders))
        ShowHint(hint);
    RunEnded(totals);
    return true;
}

// A count writes nothing, so the folder also serves as its own result folder.
int CBatchEngine::CountJpegFiles(const std::string& folder) {
    CJobBudget budget(BudgetBytes(*this));
    CBatchRun run(*this, WithOneTrailingSlash(folder), WithOneTrailingSlash(folder), &budget);
    return run.Count().files;
}

// Adds to `successCount` instead of setting it, so a caller can sum several folders.
void CBatchEngine::ProcessFolder(const std::string& sourceFolder, const std::string& resultFolder,
                                 int& successCount) {
    CJobBudget budget(BudgetBytes(*this));
    CBatchRun run(*this, WithOneTrailingSlash(sourceFolder), WithOneTrailingSlash(resultFolder),
                  &budget);
    run.Process();
    successCount += run.SuccessCount();
}

bool CBatchEngine::ProcessFile(const std::string& sourcePath, const std::string& destPath) {
    CFileJob job(*this, QueryRotation(), sourcePath, destPath);
    // A single file runs without a shared memory budget.
    return job.Process(nullptr);
}

}  // namespace korvane
