#include "batch/BatchEngine.h"

#include "batch/BatchPaths.h"
#include "batch/TempFolder.h"
#include "i18n/Messages.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>

namespace {

// One open directory listing, closed on every path.
class DirectoryListing {
public:
    explicit DirectoryListing(const std::string& folder) : m_dir(opendir(folder.c_str())) {}
    ~DirectoryListing() {
        if (m_dir) closedir(m_dir);
    }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    bool IsOpen() const { return m_dir != nullptr; }
    // The next entry's name, "." and ".." included; false at the end.
    bool Next(std::string& name) {
        dirent* entry = readdir(m_dir);
        if (!entry) return false;
        name = entry->d_name;
        return true;
    }

private:
    DIR* m_dir;
};

bool IsDots(const std::string& name) {
    return name == "." || name == "..";
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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

}  // namespace

// Keeps a folder on the walk path while it is being walked.
class CBatchEngine::WalkScope {
public:
    WalkScope(CBatchEngine& engine, const std::string& folder) : m_engine(engine) {
        struct stat st;
        m_pushed = stat(folder.c_str(), &st) == 0;
        if (m_pushed) m_engine.m_walkPath.push_back(DirId{st.st_dev, st.st_ino});
    }
    ~WalkScope() {
        if (m_pushed) m_engine.m_walkPath.pop_back();
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    CBatchEngine& m_engine;
    bool m_pushed;
};

CBatchEngine::CBatchEngine() = default;

bool CBatchEngine::MayEnter(const std::string& folder) const {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return true;  // the listing will fail on its own
    const DirId id{st.st_dev, st.st_ino};
    if (m_hasResultDir && id == m_resultDir) return false;
    return std::find(m_walkPath.begin(), m_walkPath.end(), id) == m_walkPath.end();
}

void CBatchEngine::RunBatch() {
    // A host may already have stored Running, and a stop pressed since then
    // must not be overwritten.
    int expected = Idle;
    m_jobState.compare_exchange_strong(expected, Running);

    const std::string source = TrimWhiteSpace(m_strSourceFolder);
    const std::string result = TrimWhiteSpace(m_strResultFolder);
    if (source.empty() || result.empty()) {
        m_jobState = Idle;
        SetControlsIdle(true);
        return;
    }
    const std::string sourceFolder = WithOneTrailingSlash(source);
    const std::string resultFolder = WithOneTrailingSlash(result);

    struct stat st;
    m_hasResultDir = stat(resultFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (m_hasResultDir) m_resultDir = DirId{st.st_dev, st.st_ino};

    int successCount = 0;
    int totalCount = 0;
    {
        CRunTempFolder tempFolder;
        totalCount = CountJpegFiles(sourceFolder);
        SetProgressRange(totalCount);
        SetProgressPos(0);
        ProcessFolder(sourceFolder, resultFolder, tempFolder.FilePath(), successCount);
    }
    m_hasResultDir = false;

    ShowMessage(SummaryText(totalCount, successCount));
    m_jobState = Idle;
    SetControlsIdle(true);
}

int CBatchEngine::CountJpegFiles(const std::string& folder) {
    WalkScope scope(*this, folder);
    int count = 0;
    DirectoryListing listing(folder);
    if (!listing.IsOpen()) return 0;
    std::string name;
    while (!StopRequestedNow() && listing.Next(name)) {
        if (IsDots(name)) continue;
        const std::string path = folder + name;
        if (IsDirectory(path)) {
            const std::string subfolder = WithOneTrailingSlash(path);
            if (m_bSubfolders && MayEnter(subfolder)) count += CountJpegFiles(subfolder);
        } else if (IsJpegName(path)) {
            ++count;
        }
    }
    return count;
}

void CBatchEngine::ProcessFolder(const std::string& sourceFolder, const std::string& resultFolder,
                                 const std::string& tempPath, int& successCount) {
    WalkScope scope(*this, sourceFolder);
    std::string name;

    // Processing pass.
    {
        DirectoryListing listing(sourceFolder);
        while (listing.IsOpen() && !StopRequestedNow() && listing.Next(name)) {
            if (IsDots(name)) continue;
            const std::string path = sourceFolder + name;
            if (IsDirectory(path)) {
                if (!m_bSubfolders) continue;
                const std::string sourceSub = WithoutTrailingSlashes(path);
                if (!MayEnter(sourceSub)) continue;
                const std::string resultSub = WithoutTrailingSlashes(resultFolder + name);
                mkdir(resultSub.c_str(), 0777);  // an existing folder is fine
                ProcessFolder(sourceSub + "/", resultSub + "/", tempPath, successCount);
            } else if (IsJpegName(path)) {
                const std::string destPath = resultFolder + name;
                const bool success = ProcessFile(path, destPath, tempPath) &&
                                     m_fileUtil.StampFileTime(path, destPath);
                if (success) ++successCount;
                SetProgressPos(successCount);
            }
        }
    }

    // Retry pass: once more for every file whose result is missing, empty or
    // a folder. It counts nothing and moves no progress.
    DirectoryListing listing(sourceFolder);
    while (listing.IsOpen() && !StopRequestedNow() && listing.Next(name)) {
        if (IsDots(name)) continue;
        const std::string path = sourceFolder + name;
        if (IsDirectory(path) || !IsJpegName(path)) continue;
        const std::string destPath = resultFolder + name;
        struct stat st;
        const bool retry =
            stat(destPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size == 0;
        if (!retry) continue;
        ProcessFile(path, destPath, tempPath);
        m_fileUtil.StampFileTime(path, destPath);
    }
}
