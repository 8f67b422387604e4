#include "batch/PreviewJob.h"

#include "batch/JobBudget.h"
#include "fileio/FileUtils.h"
#include "fileio/Paths.h"
#include "imaging/MemoryBudget.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace korvane {

PreviewResult ComposePreview(const BatchSettings& settings, int rotation,
                             const std::string& sourcePath) {
    PreviewResult preview;
    // No destination: the job never gets as far as writing one.
    CFileJob job(settings, rotation, sourcePath, std::string());
    // The run's budget and limits: a picture too large for it is refused as
    // the run would refuse it, before its bytes are read; the source's bytes
    // shown are those the job read (up to EOI), never the file read whole.
    CJobBudget budget(settings.m_nMemoryLimit != 0 ? settings.m_nMemoryLimit
                                                   : DefaultMemoryBudget());
    preview.ok = job.ComposeInMemory(&budget, preview.resultBytes, &preview.sourceBytes);
    if (!preview.ok) preview.reason = job.FailureReason();
    preview.facts = job.Facts();
    return preview;
}

std::string FirstJpegFile(const std::string& folder, bool subfolders) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // Linked folders are left out: a link may lead back up the tree.
        if (it->is_directory(typeError) && !it->is_symlink(typeError))
            folders.push_back(it->path().string());
        else if (IsJpegName(it->path().string()) && it->is_regular_file(typeError))
            files.push_back(it->path().string());
    }
    if (!files.empty()) return *std::min_element(files.begin(), files.end());
    if (!subfolders) return std::string();
    std::sort(folders.begin(), folders.end());
    for (const std::string& sub : folders) {
        std::string found = FirstJpegFile(sub, true);
        if (!found.empty()) return found;
    }
    return std::string();
}

}  // namespace korvane
