#include "batch/BatchEngine.h"

#include "batch/AllocatorTuning.h"
#include "batch/BatchPaths.h"
#include "batch/FileJob.h"
#include "batch/FileRecords.h"
#include "batch/FileReport.h"
#include "batch/FolderListing.h"
#include "batch/JobBudget.h"
#include "batch/TempFolder.h"
#include "i18n/Messages.h"

#include <sys/stat.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace korvane {

namespace {

std::string SummaryText(int total, int successes) {
    char text[128];
    if (total == 0)
        std::snprintf(text, sizeof text, "%s", Tr("jpeg 파일 없음!"));
    else if (total == successes)
        std::snprintf(text, sizeof text, Tr("%d개의 파일 전부 처리 완료!"), total);
    else if (successes == 0)
        std::snprintf(text, sizeof text, Tr("%d개의 파일중 하나도 처리 못함!"), total);
    else
        std::snprintf(text, sizeof text, Tr("%d개의 파일중 %d개 처리함"), total, successes);
    return text;
}

// A walk failure's reason: the errno text, or for a path beyond the
// system's limit a sentence that says so.
enum class WalkStep { ListFolder, ExamineEntry };

std::string WalkErrorText(WalkStep step, int error) {
    char text[512];
    if (error == ENAMETOOLONG)
        std::snprintf(text, sizeof text, Tr("경로가 시스템이 허용하는 길이(%d바이트)보다 깁니다"),
                      static_cast<int>(PATH_MAX));
    else if (step == WalkStep::ListFolder)
        std::snprintf(text, sizeof text, Tr("폴더를 읽을 수 없습니다: %s"),
                      ErrnoText(error).c_str());
    else
        std::snprintf(text, sizeof text, Tr("항목을 살펴볼 수 없습니다: %s"),
                      ErrnoText(error).c_str());
    return text;
}

bool NeedsRetry(const std::string& destPath) {
    struct stat st;
    return stat(destPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size == 0;
}

}  // namespace

// A file's road, or an entry the walk leaves alone with its reason.
struct CBatchEngine::WorkItem {
    std::shared_ptr<CFileJob> job;
    std::string path;
    std::string problem;
    long long sourceBytes = 0;  // which files to start first
};

CBatchEngine::CBatchEngine() {
    TuneAllocatorOnce();
}

void CBatchEngine::ReportFailure(const std::string&, const std::string&) {}

void CBatchEngine::ShowNotice(const std::string&) {}

void CBatchEngine::ReportProblem(const std::string&) {}

void CBatchEngine::ReportTotals(const RunTotals&) {}

void CBatchEngine::ReportPlanned(const std::string&, PlannedAction, const std::string&) {}

bool CBatchEngine::WantsFile(const std::string& path) const {
    return IsJpegName(path) && Owns(m_shard, RelativePath(path));
}

std::string CBatchEngine::RelativePath(const std::string& path) const {
    if (path.compare(0, m_sourceRoot.size(), m_sourceRoot) != 0) return path;
    return path.substr(m_sourceRoot.size());
}

// A success is final at once; a failure waits for its folder's retry pass.
void CBatchEngine::RecordProcessed(const CFileJob& job, CPendingRecords& pending) {
    FileRecord record = RecordOf(job, RelativePath(job.SourcePath()));
    if (job.Succeeded())
        FinalRecord(record);
    else
        pending.Add(std::move(record));
}

// The retry's outcome replaces the earlier failure; a file whose record is
// already written (it succeeded, and its result has gone since) gets no second one.
void CBatchEngine::RecordRetried(const CFileJob& job, CPendingRecords& pending) {
    FileRecord earlier;
    if (!pending.Take(RelativePath(job.SourcePath()), earlier)) return;
    FileRecord record = RecordOf(job, earlier.path);
    record.ms += earlier.ms;
    FinalRecord(record);
}

void CBatchEngine::FinalRecord(const FileRecord& record) {
    switch (record.outcome) {
        case FileOutcome::Encoded:
            ++m_totals.recompressed;
            break;
        case FileOutcome::KeptSource:
            ++m_totals.keptSource;
            break;
        case FileOutcome::Skipped:
            ++m_totals.skipped;
            break;
        case FileOutcome::Failed:
            ++m_totals.failed;
            break;
    }
    if (record.outcome == FileOutcome::Encoded || record.outcome == FileOutcome::KeptSource) {
        m_totals.bytesBefore += record.bytesIn;
        m_totals.bytesAfter += record.bytesOut;
    }
    if (!m_report) return;
    std::string error;
    if (m_report->Write(record, error) || m_reportBroken) return;
    m_reportBroken = true;
    ReportProblem(error);
}

void CBatchEngine::MarkWalked(const std::string& folder) {
    if (const std::optional<DirId> id = FolderIdentity(folder)) m_walked.insert(*id);
}

bool CBatchEngine::MayEnter(const FolderEntry& entry) {
    if (m_hasResultDir && entry.id == m_resultDir) {
        if (!m_inPlace) m_metResultInSource = true;
        return false;
    }
    return m_walked.insert(entry.id).second;
}

std::string CBatchEngine::WalkProblem(const FolderEntry& entry) const {
    // An entry that cannot be examined might be a folder.
    if (entry.examineError != 0 && (WantsFile(entry.path) || m_bSubfolders))
        return WalkErrorText(WalkStep::ExamineEntry, entry.examineError);
    const bool taken = entry.isDirectory ? m_bSubfolders : WantsFile(entry.path);
    // In place, a link would have its target replaced, wherever that lies.
    if (m_inPlace && entry.isSymlink && taken) return Tr("심볼릭 링크라서 그대로 두었습니다");
    return std::string();
}

bool CBatchEngine::RunBatch() {
    // A host may already have stored Running, and a stop pressed since then
    // must not be overwritten.
    int expected = Idle;
    m_jobState.compare_exchange_strong(expected, Running);
    const auto started = std::chrono::steady_clock::now();
    m_totals = RunTotals{};

    // Before anything else: a run without a working temporary folder would
    // fail every file. Making it removes the folders of killed runs too. A
    // dry run writes nothing, not even that.
    std::optional<CRunTempFolder> tempFolder;
    if (!m_bDryRun) tempFolder.emplace();
    if (tempFolder && !tempFolder->Ok()) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      Tr("임시 폴더를 쓸 수 없어 작업을 시작하지 않았습니다 (%s)."),
                      tempFolder->Error().c_str());
        ReportRunFailure(text);
        m_jobState = Idle;
        SetControlsIdle(true);
        return false;
    }

    const std::string source = TrimWhiteSpace(m_strSourceFolder);
    const std::string result = TrimWhiteSpace(m_strResultFolder);
    if (source.empty() || result.empty()) {
        m_jobState = Idle;
        SetControlsIdle(true);
        return true;
    }
    const std::string sourceFolder = WithOneTrailingSlash(source);
    const std::string resultFolder = WithOneTrailingSlash(result);
    m_sourceRoot = sourceFolder;

    const std::optional<DirId> resultId = FolderIdentity(resultFolder);
    m_hasResultDir = resultId.has_value();
    if (m_hasResultDir) m_resultDir = *resultId;
    m_inPlace = m_hasResultDir && resultId == FolderIdentity(sourceFolder);
    m_metResultInSource = false;

    int successCount = 0;
    int totalCount = 0;
    {
        CJobBudget budget(m_nMemoryLimit != 0 ? m_nMemoryLimit : DefaultMemoryBudget());
        m_budget = &budget;
        m_failedForGood.clear();
        totalCount = CountJpegFiles(sourceFolder);
        if (m_metResultInSource && !StopRequestedNow())
            ShowNotice(
                Tr("결과 폴더가 원본 폴더 안에 있습니다. 결과 폴더 안의 파일은 "
                   "원본으로 처리하지 않습니다."));
        SetProgressRange(totalCount);
        SetProgressPos(0);
        ProcessFolder(sourceFolder, resultFolder, successCount);
        m_budget = nullptr;
    }
    m_hasResultDir = false;
    m_inPlace = false;
    m_walked.clear();

    m_totals.counted = totalCount;
    m_totals.succeeded = successCount;
    m_totals.stopped = StopRequestedNow();
    m_totals.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    ReportTotals(m_totals);
    if (!m_bDryRun) ShowMessage(SummaryText(totalCount, successCount));
    m_jobState = Idle;
    SetControlsIdle(true);
    return true;
}

int CBatchEngine::CountJpegFiles(const std::string& folder) {
    m_walked.clear();
    return CountFolder(folder, true);
}

// A folder or entry that the walk cannot read counts as one failed file.
int CBatchEngine::CountFolder(const std::string& folder, bool root) {
    if (root) MarkWalked(folder);
    CFolderListing listing(folder);
    if (listing.OpenError() != 0) return root ? 0 : 1;
    int count = 0;
    FolderEntry entry;
    while (!StopRequestedNow() && listing.Next(entry)) {
        if (!WalkProblem(entry).empty())
            ++count;
        else if (entry.isDirectory) {
            if (m_bSubfolders && MayEnter(entry))
                count += CountFolder(WithOneTrailingSlash(entry.path), false);
        } else if (WantsFile(entry.path)) {
            ++count;
        } else if (entry.isRegular && !IsJpegName(entry.path)) {
            ++m_totals.leftOut;
        }
    }
    return count;
}

void CBatchEngine::ProcessFolder(const std::string& sourceFolder, const std::string& resultFolder,
                                 int& successCount) {
    m_walked.clear();
    MarkWalked(sourceFolder);
    WalkFolder(sourceFolder, resultFolder, std::string(), successCount);
}

// Depth-first in listing order: the files between two subfolders go through
// the pipeline together, and a subfolder's whole subtree (both its passes)
// is done where the listing meets it, so progress and results come in the
// same order as with one file at a time.
int CBatchEngine::WalkFolder(const std::string& sourceFolder, const std::string& resultFolder,
                             const std::string& folderProblem, int& successCount) {
    CPendingRecords pending;
    {
        CFolderListing listing(sourceFolder);
        if (listing.OpenError() != 0) return listing.OpenError();
        for (;;) {
            FolderEntry subfolder;
            bool metSubfolder = false;
            RunFiles(listing, resultFolder, Pass::Processing, folderProblem, successCount,
                     &subfolder, metSubfolder, pending);
            if (!metSubfolder) break;
            const std::string sourceSub = WithoutTrailingSlashes(subfolder.path);
            const std::string resultSub = WithoutTrailingSlashes(resultFolder + subfolder.name);
            std::string problem;
            if (!m_bDryRun && mkdir(resultSub.c_str(), 0777) != 0 &&
                errno != EEXIST)  // an existing one is fine
                problem = FormatText(Tr("폴더 %s을(를) 만들 수 없습니다: %s"), resultSub.c_str(),
                                     ErrnoText(errno).c_str());
            if (const int error =
                    WalkFolder(sourceSub + "/", resultSub + "/", problem, successCount)) {
                ReportFailure(sourceSub, WalkErrorText(WalkStep::ListFolder, error));
                ++m_totals.failed;
                SetProgressPos(successCount);
            }
        }
    }

    if (m_bDryRun) return 0;
    // Retry pass, after every file of the processing pass has ended: once
    // more for every file whose result is missing, empty or a folder. It
    // counts nothing and moves no progress.
    CFolderListing listing(sourceFolder);
    bool metSubfolder = false;
    RunFiles(listing, resultFolder, Pass::Retry, folderProblem, successCount, nullptr, metSubfolder,
             pending);
    // Failures the retry pass left alone (a result was there, or a stop came).
    for (const FileRecord& record : pending.TakeRest())
        FinalRecord(record);
    return 0;
}

void CBatchEngine::RunFiles(CFolderListing& listing, const std::string& resultFolder, Pass pass,
                            const std::string& folderProblem, int& successCount,
                            FolderEntry* subfolder, bool& metSubfolder, CPendingRecords& pending) {
    using ItemPointer = std::shared_ptr<WorkItem>;
    const bool retry = pass == Pass::Retry;

    // In listing order: the next file, or null at the listing's end, at a stop
    // request (tested before every entry) and at a subfolder to enter.
    auto nextItem = [&]() -> ItemPointer {
        FolderEntry entry;
        for (;;) {
            if (StopRequestedNow() || !listing.Next(entry)) return nullptr;
            if (std::string problem = WalkProblem(entry); !problem.empty()) {
                if (retry) continue;
                if (m_bDryRun) {
                    ReportPlanned(entry.path, PlannedAction::LeftAlone, problem);
                    ++m_totals.failed;
                    continue;
                }
                return std::make_shared<WorkItem>(
                    WorkItem{nullptr, entry.path, std::move(problem)});
            }
            if (entry.isDirectory) {
                if (retry || !m_bSubfolders || !MayEnter(entry)) continue;
                *subfolder = entry;
                metSubfolder = true;
                return nullptr;
            }
            if (m_bDryRun) {
                PlanFile(entry, resultFolder + entry.name);
                continue;
            }
            if (!WantsFile(entry.path)) continue;
            std::string destPath = resultFolder + entry.name;
            if (retry && (!NeedsRetry(destPath) || m_failedForGood.count(destPath) != 0)) continue;
            auto job =
                std::make_shared<CFileJob>(*this, QueryRotation(), entry.path, std::move(destPath));
            job->SetRetry(retry);
            job->SetFolderProblem(folderProblem);
            job->SetSkipExisting(m_bSkipExisting);
            job->SetJobState(&m_jobState);
            return std::make_shared<WorkItem>(WorkItem{std::move(job), {}, {}, entry.size});
        }
    };

    // Parallel: the file's whole road. Isolated, so that a thread waiting
    // inside a resize or for the budget never picks up another file's job.
    auto runJob = [&](ItemPointer item) -> ItemPointer {
        if (item && item->job) tbb::this_task_arena::isolate([&] { item->job->Run(m_budget); });
        return item;
    };

    // Serial, in listing order: the bookkeeping and every host operation.
    auto account = [&](ItemPointer item) {
        if (!item) return;
        const CFileJob* job = item->job.get();
        // A file that a stop ended is neither counted nor recorded.
        if (job && job->Stopped()) return;
        if (retry) {
            if (job) RecordRetried(*job, pending);
            return;
        }
        if (job && job->FailedForGood()) m_failedForGood.insert(job->DestPath());
        const bool succeeded = job && job->Succeeded();
        if (succeeded) ++successCount;
        SetProgressPos(successCount);
        if (!job) {
            ReportFailure(item->path, item->problem);
            ++m_totals.failed;
        } else if (!succeeded)
            ReportFailure(job->SourcePath(), job->FailureReason());
        else if (!job->Note().empty())
            ShowNotice(job->SourcePath() + ": " + job->Note());
        if (job) RecordProcessed(*job, pending);
    };

    const size_t tokens = m_nJobs > 0 ? m_nJobs : 1;
    if (retry || tokens == 1) {
        // One file after the other in listing order (or the retry pass).
        auto takeEntry = [&](tbb::flow_control& control) -> ItemPointer {
            ItemPointer item = nextItem();
            if (!item) control.stop();
            return item;
        };
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, ItemPointer>(tbb::filter_mode::serial_in_order, takeEntry) &
                tbb::make_filter<ItemPointer, ItemPointer>(tbb::filter_mode::parallel, runJob) &
                tbb::make_filter<ItemPointer, void>(tbb::filter_mode::serial_in_order, account));
        return;
    }

    // Several in flight: the files are taken a window at a time and started
    // largest first, so that one big file does not end the run alone, while
    // the bookkeeping (and all the user sees) stays in listing order.
    const size_t window = std::max<size_t>(256, 16 * tokens);
    for (;;) {
        std::vector<ItemPointer> items;
        while (items.size() < window)
            if (ItemPointer item = nextItem())
                items.push_back(std::move(item));
            else
                break;
        if (items.empty()) return;
        RunLargestFirst(items, tokens, runJob, account);
        if (items.size() < window) return;  // the listing ended, a stop, or a subfolder
    }
}

template <typename RunJob, typename Account>
void CBatchEngine::RunLargestFirst(std::vector<std::shared_ptr<WorkItem>>& items, size_t tokens,
                                   RunJob& runJob, Account& account) {
    std::vector<size_t> startOrder(items.size());
    std::iota(startOrder.begin(), startOrder.end(), size_t{0});
    // By size class (powers of two), so that files of about the same size
    // keep their listing order and only clearly larger ones move ahead.
    auto sizeClass = [&](size_t i) {
        const long long bytes = items[i]->sourceBytes;
        return bytes > 0 ? std::bit_width(static_cast<unsigned long long>(bytes)) : 0;
    };
    std::stable_sort(startOrder.begin(), startOrder.end(),
                     [&](size_t a, size_t b) { return sizeClass(a) > sizeClass(b); });
    size_t started = 0;
    size_t accounted = 0;
    std::vector<char> finished(items.size(), 0);
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& control) -> size_t {
                                           if (started == startOrder.size() || StopRequestedNow()) {
                                               control.stop();
                                               return 0;
                                           }
                                           return startOrder[started++];
                                       }) &
            tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel,
                                             [&](size_t i) {
                                                 runJob(items[i]);
                                                 return i;
                                             }) &
            tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t i) {
                finished[i] = 1;
                // In start order here, each finished file waits for those
                // before it in the listing. Each job goes once accounted.
                for (; accounted < items.size() && finished[accounted]; ++accounted) {
                    account(items[accounted]);
                    items[accounted].reset();
                }
            }));
    // After a stop, the files that did run are accounted too, in listing
    // order; those never started are not.
    for (size_t i = accounted; i < items.size(); ++i)
        if (finished[i]) account(items[i]);
}

void CBatchEngine::PlanFile(const FolderEntry& entry, const std::string& destPath) {
    if (!IsJpegName(entry.path)) return;
    PlannedAction action = PlannedAction::Process;
    if (!Owns(m_shard, RelativePath(entry.path)))
        action = PlannedAction::OtherShard;
    else if (!entry.isRegular)
        action = PlannedAction::NotRegularFile;
    else if (m_bSkipExisting && ResultIsCurrent(entry.path, destPath))
        action = PlannedAction::SkipExisting;
    switch (action) {
        case PlannedAction::Process:
            ++m_totals.planned;
            break;
        case PlannedAction::SkipExisting:
            ++m_totals.skipped;
            break;
        case PlannedAction::NotRegularFile:
            ++m_totals.failed;
            break;
        default:
            break;
    }
    ReportPlanned(entry.path, action, std::string());
}

bool CBatchEngine::ProcessFile(const std::string& sourcePath, const std::string& destPath) {
    CFileJob job(*this, QueryRotation(), sourcePath, destPath);
    return job.Process(nullptr);
}

}  // namespace korvane
