#pragma once

#include "batch/BatchSettings.h"
#include "batch/JobBudget.h"
#include "imaging/Raster.h"

#include <atomic>
#include <string>
#include <vector>

namespace korvane {

class CJpegDecoder;

// The longer side brought to the size limit, the other in proportion
// (truncated). False when the result does not fit an int.
bool ResizeTarget(int width, int height, unsigned sizeLimit, int& newWidth, int& newHeight);

// One source file on its way to its result: decode, resize, turn, encode
// (with the source's APP1 segment in front when it has one), keep-smaller,
// then a staging file in the destination's folder renamed onto it and
// stamped. Owns every
// buffer and file of the file while it is in flight, and the reason it
// failed. Nothing is shared with other jobs, so jobs run side by side.
class CFileJob {
public:
    CFileJob(const BatchSettings& settings, int rotation, std::string sourcePath,
             std::string destPath);
    ~CFileJob();
    CFileJob(const CFileJob&) = delete;
    CFileJob& operator=(const CFileJob&) = delete;

    // The whole road, stamping included. With a budget, the pixels are
    // decoded only once the budget has room for the file's estimate.
    bool Run(CJobBudget* budget);
    // The road without stamping: true when the destination holds a result.
    bool Process(CJobBudget* budget);

    // A retry stamps the destination whatever became of the file.
    void SetRetry(bool retry) { m_retry = retry; }
    // Why the destination folder is missing, if the walk knows it.
    void SetFolderProblem(std::string problem) { m_folderProblem = std::move(problem); }
    // The run's state word: a stop request ends a decode in progress.
    void SetJobState(const std::atomic<int>* jobState) { m_jobState = jobState; }

    bool Succeeded() const { return m_succeeded; }
    const std::string& FailureReason() const { return m_reason; }
    // The file failed for a reason of its own (too large, too many scans,
    // not a JPEG, not a regular file, damaged): another try fails the same.
    bool FailedForGood() const { return m_failedForGood; }
    // A stop request ended the file: neither a success nor a failure.
    bool Stopped() const { return m_stopped; }
    const std::string& SourcePath() const { return m_sourcePath; }
    const std::string& DestPath() const { return m_destPath; }

private:
    bool Fail(std::string reason);
    bool FailForGood(std::string reason);
    bool DecodeFailed(const CJpegDecoder& decoder, std::string reason);
    bool Decode(CJobBudget* budget);
    bool ResizeStage();
    bool RotationStage();
    bool BuildResult();
    bool WriteResult();
    void ReleaseBuffers();

    const BatchSettings& m_settings;
    const int m_rotation;
    const std::string m_sourcePath;
    const std::string m_destPath;
    bool m_retry = false;
    std::string m_folderProblem;
    const std::atomic<int>* m_jobState = nullptr;

    CJobBudget::Lease m_lease;             // this file's share of the budget, while in flight
    std::vector<unsigned char> m_source;   // the source file, read once
    Raster m_raster;                       // the current pixels
    std::vector<unsigned char> m_encoded;  // the fresh encoding
    std::vector<unsigned char> m_result;   // what the destination will hold
    bool m_resultIsSource = false;         // keep-smaller chose the source's bytes
    bool m_succeeded = false;
    bool m_failedForGood = false;
    bool m_stopped = false;
    std::string m_reason;
};

}  // namespace korvane
