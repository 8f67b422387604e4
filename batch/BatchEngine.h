#pragma once

#include "batch/BatchSettings.h"
#include "batch/RunProgress.h"
#include "batch/RunTotals.h"
#include "cluster/FileReport.h"
#include "imaging/JpegCodec.h"
#include "jpegfile/JpegFileUtil.h"

#include <atomic>
#include <string>

namespace korvane {

class CFileReport;
struct FileRecord;

// The batch job: walks the source tree, runs the per-file jobs and talks to
// its host (the dialog, the terminal, a test) only through the virtual
// operations below. Up to m_nJobs files of the whole tree are in flight at
// once (CBatchRun); the host operations are still called one at a time, from
// the run's thread, in walk order.
class CBatchEngine : public BatchSettings {
public:
    CBatchEngine();
    virtual ~CBatchEngine() = default;

    // The whole job, normally on a worker thread. False when the run could
    // not start; the host has been told why through ReportRunFailure.
    // However it ends, the job state is Idle and SetControlsIdle(true) has
    // been called last.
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
    virtual void SetControlsIdle(bool idle) = 0;
    // Why a run did not start.
    virtual void ReportRunFailure(const std::string& text) = 0;
    // The run is over, with what it did (totals.stopped: a stop ended it
    // early): the host shows its summary. Once per run that started, after
    // every other operation of the run but SetControlsIdle.
    virtual void RunEnded(const RunTotals& totals) = 0;
    // A file of the processing pass that failed, with the reason; also a
    // folder or entry the walk could not read, and an entry left alone.
    virtual void ReportFailure(const std::string& path, const std::string& reason);
    // Something went wrong beside the files (the report could not be written).
    virtual void ReportProblem(const std::string& text);
    // A file ended (or the run starts: nothing ended yet), in the order
    // files end, not the accounting order of SetProgressPos.
    virtual void ReportProgress(const RunProgress& progress);
    // What the run's outcome suggests about a setting (RunHints), before
    // RunEnded; a notice unless the host says it otherwise.
    virtual void ShowHint(const std::string& text) { ShowNotice(text); }
    // Something the user should know before the files are processed.
    virtual void ShowNotice(const std::string& text);
    // A file's outcome as it became final, as the report records it.
    virtual void FileRecorded(const FileRecord&) {}
    // A dry run's decision for one entry (reason only for LeftAlone), in
    // listing order.
    virtual void ReportPlanned(const std::string& path, PlannedAction action,
                               const std::string& reason);

private:
    // RunBatch but its last step (the idle state): false when the run did
    // not start.
    bool StartAndRun();

    // The state of one run; it calls the host operations above.
    friend class CBatchRun;

    CFileReport* m_report = nullptr;
};

}  // namespace korvane
