#pragma once

#include "batch/BatchSettings.h"
#include "batch/FolderIdentity.h"
#include "batch/RunTotals.h"
#include "imaging/JpegCodec.h"
#include "jpegfile/JpegFileUtil.h"

#include <sys/types.h>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvane {

class CFileJob;
class CFileReport;
class CFolderListing;
class CJobBudget;
class CPendingRecords;
struct FileRecord;
struct FolderEntry;

// The batch job: walks the source tree, runs the per-file jobs and talks to
// its host (the dialog, the terminal, a test) only through the virtual
// operations below. Several files of a folder are in flight at once (up to
// m_nJobs); the host operations are still called one at a time, from one
// serial stage, in listing order.
class CBatchEngine : public BatchSettings {
public:
    CBatchEngine();
    virtual ~CBatchEngine() = default;

    // The whole job, normally on a worker thread. False when the run could
    // not start (its temporary folder cannot be made or written); the host
    // has been told why through ReportRunFailure.
    bool RunBatch();

    int CountJpegFiles(const std::string& folder);
    void ProcessFolder(const std::string& sourceFolder, const std::string& resultFolder,
                       int& successCount);
    // One file's road; true when the destination holds a (stamped) result.
    bool ProcessFile(const std::string& sourcePath, const std::string& destPath);

    CJpegCodec m_codec;
    CJpegFileUtil m_fileUtil;
    std::atomic<int> m_jobState{Idle};

    // Where a record of every JPEG file goes as its outcome becomes final;
    // opened by the host before the run. None by default.
    void SetFileReport(CFileReport* report) { m_report = report; }

protected:
    // Host operations.
    virtual int QueryRotation() = 0;
    virtual void SetProgressRange(int upper) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void SetControlsIdle(bool idle) = 0;
    // A file of the processing pass that failed, with the reason; also a
    // folder or entry the walk could not read, and an entry left alone.
    virtual void ReportFailure(const std::string& path, const std::string& reason);
    // Something went wrong beside the files (the report could not be written).
    virtual void ReportProblem(const std::string& text);
    // Why a run did not start; shown as a message unless the host says it
    // otherwise.
    virtual void ReportRunFailure(const std::string& text) { ShowMessage(text); }
    // Something the user should know before the files are processed.
    virtual void ShowNotice(const std::string& text);
    // What the run did, just before the summary's ShowMessage.
    virtual void ReportTotals(const RunTotals& totals);
    // A dry run's decision for one entry (reason only for LeftAlone), in
    // listing order.
    virtual void ReportPlanned(const std::string& path, PlannedAction action,
                               const std::string& reason);

private:
    struct WorkItem;
    enum class Pass { Processing, Retry };

    // Returns the errno when the folder cannot be listed, else 0.
    int WalkFolder(const std::string& sourceFolder, const std::string& resultFolder,
                   const std::string& folderProblem, int& successCount);
    // The one test of which entries this run counts and processes.
    bool WantsFile(const std::string& path) const;
    std::string RelativePath(const std::string& path) const;
    void RecordProcessed(const CFileJob& job, CPendingRecords& pending);
    void RecordRetried(const CFileJob& job, CPendingRecords& pending);
    // A file's final record: counted in the totals, written to the report.
    void FinalRecord(const FileRecord& record);
    // A dry run's decision for a JPEG-named entry the walk takes.
    void PlanFile(const FolderEntry& entry, const std::string& destPath);
    bool StopRequestedNow() const { return m_jobState.load() == StopRequested; }
    int CountFolder(const std::string& folder, bool root);
    // Marks the folder as walked; false when it was walked already this pass
    // or is the result folder.
    bool MayEnter(const FolderEntry& entry);
    void MarkWalked(const std::string& folder);
    // Why the walk leaves an entry alone and counts it as failed; empty for
    // an entry it takes.
    std::string WalkProblem(const FolderEntry& entry) const;

    // Runs the folder's files from the listing through the file pipeline
    // until the listing ends, a stop is requested or (processing pass) a
    // subfolder to enter is met, which is then left in subfolder.
    void RunFiles(CFolderListing& listing, const std::string& resultFolder, Pass pass,
                  const std::string& folderProblem, int& successCount, FolderEntry* subfolder,
                  bool& metSubfolder, CPendingRecords& pending);
    // Runs a window of the processing pass's files, largest first, with
    // account called for each in listing order.
    template <typename RunJob, typename Account>
    void RunLargestFirst(std::vector<std::shared_ptr<WorkItem>>& items, size_t tokens,
                         RunJob& runJob, Account& account);

    // Walk guards of the current walk: every folder walked so far (each is
    // walked once, however many links lead to it) and the result folder,
    // which is never walked as a source subfolder.
    std::set<DirId> m_walked;
    bool m_hasResultDir = false;
    DirId m_resultDir{};
    bool m_inPlace = false;            // the result folder is the source folder
    bool m_metResultInSource = false;  // the counting walk met the result folder
    CJobBudget* m_budget = nullptr;
    std::string m_sourceRoot;  // the walk's source folder, ending in '/'
    CFileReport* m_report = nullptr;
    bool m_reportBroken = false;  // a record was lost; said once
    RunTotals m_totals;
    // Results of the processing pass that failed for a reason of the file's
    // own: the retry pass leaves them alone.
    std::unordered_set<std::string> m_failedForGood;
};

}  // namespace korvane
