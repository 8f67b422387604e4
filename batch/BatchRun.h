#pragma once

#include "batch/FileRecords.h"
#include "batch/RunProgress.h"
#include "batch/RunTotals.h"
#include "batch/TreeWalk.h"
#include "fileio/UniqueFd.h"
#include "imaging/BlockPool.h"

#include <tbb/task_group.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvane {

class CBatchEngine;
class CFileJob;
class CJobBudget;
class CJobPrefetch;

// The state of one run, made by RunBatch and gone with it: the walk, the
// files in flight, the per-folder records and the totals. It keeps up to the
// engine's m_nJobs files in flight over the whole tree (folder boundaries do
// not hold it up), starts the largest of a bounded look-ahead first, and
// accounts for every file (success count, progress, failure lines, records)
// in walk order, one host operation at a time (from the thread where a file
// ended, or the run's own).
class CBatchRun {
public:
    CBatchRun(CBatchEngine& engine, const std::string& sourceFolder,
              const std::string& resultFolder, CJobBudget* budget);
    ~CBatchRun();
    CBatchRun(const CBatchRun&) = delete;
    CBatchRun& operator=(const CBatchRun&) = delete;

    // The counting walk: the progress range; files of other kinds go to the totals.
    TreeCount Count();
    // The JPEG files below the top folder, as a walk into subfolders finds them.
    int CountInSubfolders();
    // The processing walk with every folder's retry pass.
    void Process();

    int SuccessCount() const { return m_successCount; }
    RunTotals& Totals() { return m_totals; }

private:
    struct Task;
    struct Slot;
    struct FolderRun;
    struct StartOrder {
        bool bySize = true;
        bool operator()(const std::shared_ptr<Task>& a, const std::shared_ptr<Task>& b) const;
    };

    bool StopRequested() const;
    void Notify();
    void Bookkeeping();
    // The walk's next steps into the look-ahead.
    void TakeEntries();
    void TakeStep(const WalkStep& step);
    void EnterFolder(const WalkStep& step);
    void PrepareResultFolder(FolderRun& folder);
    void TakeFile(const WalkStep& step);
    void LeaveFolder(size_t folder);
    std::shared_ptr<CFileJob> MakeJob(const FolderRun& folder, const FolderEntry& entry,
                                      const std::string& dest, bool retry);
    // Decides a folder's retry pass once its own files have ended.
    void ExpandRetry(Slot& slot);
    // Up to m_nJobs tasks in flight, the largest waiting ones first.
    void StartTasks();
    // The next waiting tasks in start order prepared ahead (PrepareAhead),
    // within the bounds of m_ahead.
    void PrepareNext();
    std::shared_ptr<Task> NextToStart();
    void Start(const std::shared_ptr<Task>& task);
    // Marks the tasks that have ended since the last look.
    void CollectEnded();
    uint64_t BytesLeft() const;
    void FileEnded(uint64_t bytes);
    void OwnFileAccounted(const Task& task);
    // Accounts for the slots at the front that are ready, in walk order.
    void AccountReady();
    bool AccountSlot(Slot& slot);
    bool AccountRetries(Slot& slot);
    void AccountProcessed(const CFileJob& job, FolderRun& folder);
    void AccountWalkFailure(const std::string& path, const std::string& reason, bool positionFirst);
    void FinishFolder(FolderRun& folder);
    void RecordProcessed(const CFileJob& job, CPendingRecords& pending);
    void RecordRetried(const CFileJob& job, CPendingRecords& pending);
    void FinalRecord(const FileRecord& record);
    // A dry run: every decision in walk order, nothing run.
    void PlanTree();
    void PlanFile(const FolderEntry& entry, const std::string& destPath);

    CBatchEngine& m_engine;
    std::unique_ptr<CWalkSource> m_walk;
    const std::string m_resultRoot;
    CJobBudget* m_budget;
    // Freed rasters, coefficient planes and bands kept for the next files,
    // within the run's budget.
    CBlockPoolScope m_blockPool;
    size_t m_tokens;
    size_t m_lookAhead;
    tbb::task_group* m_group = nullptr;  // the files in flight, while Process runs
    std::atomic<int> m_news{0};          // ended files (and the start) not yet looked at
    size_t m_moves = 0;                  // steps taken, tasks started, slots accounted
    std::deque<FolderRun> m_folders;     // by the walk's folder index
    std::set<DirId> m_sourceFolders;     // the source folders entered so far
    std::deque<Slot> m_slots;            // taken and not yet accounted, in walk order
    size_t m_sequence = 0;               // slots taken so far
    std::set<std::shared_ptr<Task>, StartOrder> m_waiting;  // tasks not yet started
    size_t m_runningCount = 0;
    // Jobs prepared ahead of their start (a store's requests), on threads
    // of their own: at most so many, holding at most so many bytes.
    struct Ahead {
        size_t limit = 0;
        uint64_t byteLimit = 0;
        size_t count = 0;  // asked for and not yet started
        uint64_t bytes = 0;
    } m_ahead;
    std::unique_ptr<CJobPrefetch> m_prefetch;    // while Process runs
    std::mutex m_endedMutex;                     // guards m_ended
    std::vector<std::shared_ptr<Task>> m_ended;  // ended, not yet collected
    bool m_walkEnded = false;
    bool m_stopping = false;
    int m_successCount = 0;
    RunTotals m_totals;
    RunProgress m_progress;       // files as they end, for the host's progress
    bool m_reportBroken = false;  // a record was lost; said once
};

}  // namespace korvane
