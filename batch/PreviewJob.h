#pragma once

#include "batch/BatchSettings.h"
#include "batch/FileJob.h"

#include <atomic>
#include <string>
#include <vector>

namespace korvane {

// One file as a run with these settings would make it, in memory: the
// source's bytes and exactly the bytes the run would write, nothing on disk.
struct PreviewResult {
    bool ok = false;
    std::string reason;  // why the file would fail, when !ok
    std::vector<unsigned char> sourceBytes;
    std::vector<unsigned char> resultBytes;
    FileFacts facts;  // pixel sizes, and whether the source's bytes were kept
};

// Runs the file's road (CFileJob) up to its composed result, within the
// run's memory budget. stop, when given, is the job's state word: the
// preview that closes or moves on to another picture sets it.
PreviewResult ComposePreview(const BatchSettings& settings, int rotation,
                             const std::string& sourcePath, const std::atomic<int>* stop = nullptr);

// The first JPEG file of the folder by name (searched in its subfolders too
// when subfolders is set, after the folder's own files); empty when none.
std::string FirstJpegFile(const std::string& folder, bool subfolders);

}  // namespace korvane
