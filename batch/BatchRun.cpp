#include "batch/BatchRun.h"

#include "batch/BatchEngine.h"
#include "batch/FileJob.h"
#include "batch/JobPrefetch.h"
#include "batch/ListWalk.h"
#include "batch/ObjectWalk.h"
#include "cluster/FileReport.h"
#include "fileio/Paths.h"
#include "fileio/StagingFile.h"
#include "i18n/Messages.h"
#include "imaging/FilesInFlight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <mutex>

namespace korvane {

namespace {

bool NeedsRetry(const std::string& destPath) {
    struct stat st;
    return stat(destPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size == 0;
}

// A result of ours carries its source's modification time (whole seconds);
// anything else standing at the result's name is another program's or the
// user's.
bool IsForeignResult(const struct stat& dest, const FolderEntry& source) {
    struct stat src;
    if (stat(source.path.c_str(), &src) != 0) return false;
    return !S_ISREG(dest.st_mode) || dest.st_mtim.tv_sec != src.st_mtim.tv_sec;
}

// Nothing at the result's name, or no result folder, holds none.
bool HoldsForeignResult(int resultFd, const FolderEntry& source) {
    struct stat dest;
    return resultFd >= 0 &&
           fstatat(resultFd, source.name.c_str(), &dest, AT_SYMLINK_NOFOLLOW) == 0 &&
           IsForeignResult(dest, source);
}

// The same for a dry run, which opens no result folder: by the result's path.
bool HoldsForeignResultAt(const std::string& destPath, const FolderEntry& source) {
    struct stat dest;
    return lstat(destPath.c_str(), &dest) == 0 && IsForeignResult(dest, source);
}

// Why --no-overwrite leaves a file, in the run and in the dry run's list.
const char* const kForeignResultReason = TrNoop(
    "결과 자리에 이 프로그램이 만들지 않은 파일이 있어 그대로 두었습니다 "
    "(--no-overwrite)");

// Files of about the same size keep their walk order; only clearly larger
// ones (a power of two) move ahead.
int SizeClass(long long bytes) {
    return bytes > 0 ? std::bit_width(static_cast<unsigned long long>(bytes)) : 0;
}

WalkRules RulesOf(const BatchSettings& settings, const std::string& sourceFolder,
                  const std::string& resultFolder) {
    WalkRules rules;
    rules.sourceRoot = sourceFolder;
    rules.subfolders = settings.m_bSubfolders;
    rules.shard = settings.m_shard;
    rules.resultFolder = FolderIdentity(resultFolder);
    rules.inPlace = rules.resultFolder && rules.resultFolder == FolderIdentity(sourceFolder);
    rules.refuseForeignLinks = geteuid() == 0;
    rules.excludes = settings.m_excludes;
    rules.hidden = settings.m_bHidden;
    return rules;
}

// The tree, or the names of the list when the run has one.
std::unique_ptr<CWalkSource> MakeWalkSource(const BatchSettings& settings, WalkRules rules) {
    if (settings.m_objectSource)
        return std::make_unique<CObjectWalk>(std::move(rules), settings.m_objectSource,
                                             settings.m_fileList);
    if (settings.m_fileList)
        return std::make_unique<CListWalk>(std::move(rules), settings.m_fileList);
    return std::make_unique<CTreeWalk>(std::move(rules));
}

}  // namespace

// Without a budget, the bytes the jobs prepared ahead hold are bounded as if
// it were this; an object whose size was not listed counts as so large.
constexpr uint64_t kNoBudgetAheadBytes = uint64_t{2} << 30;
constexpr uint64_t kUnlistedObjectBytes = uint64_t{16} << 20;

// One file's road through the pool.
struct CBatchRun::Task {
    enum class State { Waiting, Running, Ended };
    std::shared_ptr<CFileJob> job;
    long long bytes = 0;
    size_t folder = 0;
    size_t file = 0;  // in its folder's own files
    bool retry = false;
    State state = State::Waiting;
    uint64_t aheadBytes = 0;  // prepared ahead: what it counts in m_ahead
    // Its place in walk order: its slot's, then its place in a retry pass.
    size_t slot = 0;
    size_t inSlot = 0;
};

// The waiting task to start first is the first of this order: with several
// jobs the largest (by size class), then walk order; with one, walk order.
bool CBatchRun::StartOrder::operator()(const std::shared_ptr<Task>& a,
                                       const std::shared_ptr<Task>& b) const {
    const int classA = bySize ? SizeClass(a->bytes) : 0;
    const int classB = bySize ? SizeClass(b->bytes) : 0;
    if (classA != classB) return classA > classB;
    if (a->slot != b->slot) return a->slot < b->slot;
    return a->inSlot < b->inSlot;
}

// One place in the walk order: a file, an entry or folder the walk leaves
// alone as failed, or a folder's retry pass.
struct CBatchRun::Slot {
    enum class Type { File, LeftAlone, UnlistableFolder, RetryPass };
    Type type = Type::File;
    size_t folder = 0;
    size_t sequence = 0;         // its place in walk order
    std::shared_ptr<Task> task;  // File
    std::string path;            // LeftAlone, UnlistableFolder
    std::string reason;
    FailureKind kind = FailureKind::None;  // LeftAlone: a store's failure may pass
    bool expanded = false;                 // RetryPass: its files are decided
    std::vector<std::shared_ptr<Task>> retries;
    size_t accounted = 0;
};

struct CBatchRun::FolderRun {
    struct OwnFile {
        std::string dest;
        long long bytes = 0;
        bool failedForGood = false;
        FolderEntry entry;  // as the walk listed it
    };
    std::shared_ptr<DIR> sourceFolder;  // the source folder as it was listed
    std::string result;                 // ending in '/'
    std::string problem;                // why the result folder is unusable, if known
    UniqueFd resultFd;                  // the result folder, opened without following a link
    bool revisit = false;               // a list came back to the folder
    std::vector<OwnFile> files;
    int ownWaiting = 0;  // own files taken and not yet accounted for
    bool left = false;   // the walk is past the folder's subtree
    Slot* retryPass = nullptr;
    CPendingRecords pending;
};

CBatchRun::CBatchRun(CBatchEngine& engine, const std::string& sourceFolder,
                     const std::string& resultFolder, CJobBudget* budget)
    : m_engine(engine),
      m_walk(MakeWalkSource(engine, RulesOf(engine, sourceFolder, resultFolder))),
      m_resultRoot(resultFolder),
      m_budget(budget),
      // With one job the allocator's heap serves the next file as well as
      // a pool would (it joins freed neighbours); the pool pays where
      // several files allocate at once, each thread in an arena of its own.
      m_blockPool(budget && engine.m_nJobs > 1 ? budget->Total() : 0),
      // Bounded as the command line bounds -j, whoever set the count.
      m_tokens(std::clamp<size_t>(engine.m_nJobs, 1, kMaxJobs)),
      // With one job, strictly one file after the other in walk order.
      m_lookAhead(m_tokens == 1 ? 1 : std::max<size_t>(256, 16 * m_tokens)),
      m_waiting(StartOrder{m_tokens != 1}) {
    // A store's requests wait on the network: the next files' run ahead of
    // them, as many as run at once (up to 64), their bytes held in memory
    // within an eighth of the budget.
    const bool storeRequestsFirst =
        engine.m_objectSource || (engine.m_resultSink && engine.m_bSkipExisting);
    if (storeRequestsFirst && !engine.m_bDryRun) {
        m_ahead.limit = std::min<size_t>(m_tokens, 64);
        m_ahead.byteLimit = (budget ? budget->Total() : kNoBudgetAheadBytes) / 8;
    }
}

CBatchRun::~CBatchRun() = default;

bool CBatchRun::StopRequested() const {
    return m_engine.m_jobState.load() == JobState::StopRequested;
}

TreeCount CBatchRun::Count() {
    const std::unique_ptr<CWalkSource> walk = m_walk->Again();
    TreeCount count;
    WalkStep step;
    while (!StopRequested() && walk->Next(step)) {
        if (step.type == WalkStep::Type::UnlistableFolder) ++count.files;
        if (step.type != WalkStep::Type::Entry) continue;
        if (step.verdict.role == EntryRole::File || step.verdict.role == EntryRole::LeftAlone)
            ++count.files;
        if (step.verdict.role == EntryRole::File && step.entry.size > 0)
            count.bytes += static_cast<uint64_t>(step.entry.size);
        else if (step.verdict.role == EntryRole::OtherKind)
            ++count.leftOut;
        else if (step.verdict.role == EntryRole::Excluded)
            ++count.excluded;
    }
    count.metResultFolder = walk->MetResultFolder();
    m_totals.leftOut += count.leftOut;
    m_totals.excluded += count.excluded;
    m_progress.filesTotal = count.files;
    m_progress.bytesPlanned = count.bytes;
    return count;
}

int CBatchRun::CountInSubfolders() {
    // A run over a list of files has no subfolders to speak of.
    if (!dynamic_cast<const CTreeWalk*>(m_walk.get())) return 0;
    WalkRules rules = m_walk->Rules();
    rules.subfolders = true;
    CTreeWalk walk(rules);
    int files = 0;
    WalkStep step;
    while (!StopRequested() && walk.Next(step))
        if (step.type == WalkStep::Type::Entry && step.folder != 0 &&
            step.verdict.role == EntryRole::File)
            ++files;
    return files;
}

// The thread that calls this works on files too while it waits for the
// last of them. Each file that ends brings the bookkeeping up to date (on
// whichever thread it ended), one thread at a time.
void CBatchRun::Process() {
    if (m_engine.m_bDryRun) {
        PlanTree();
        return;
    }
    tbb::task_group group;
    m_group = &group;
    if (m_ahead.limit > 0)
        m_prefetch = std::make_unique<CJobPrefetch>(std::min<size_t>(m_ahead.limit, 8));
    m_engine.ReportProgress(m_progress);
    Notify();
    group.wait();
    m_prefetch.reset();
    m_group = nullptr;
    // Folders the walk was still inside when a stop came: their failures stand.
    const std::vector<size_t> open = m_walk->OpenFolders();
    for (auto folder = open.rbegin(); folder != open.rend(); ++folder)
        FinishFolder(m_folders[*folder]);
}

// Whoever raises the count from zero does the bookkeeping, and looks again
// for as long as others have left news meanwhile; the others go on at once.
void CBatchRun::Notify() {
    if (m_news.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    int seen = 1;
    for (;;) {
        Bookkeeping();
        const int left = m_news.fetch_sub(seen, std::memory_order_acq_rel) - seen;
        if (left == 0) return;
        seen = left;
    }
}

// Marks what has ended, then takes, starts and accounts until nothing moves.
void CBatchRun::Bookkeeping() {
    CollectEnded();
    for (;;) {
        const size_t before = m_moves;
        if (!m_stopping && StopRequested()) m_stopping = true;
        if (!m_stopping) {
            TakeEntries();
            StartTasks();
        }
        AccountReady();
        if (m_moves == before) return;
    }
}

void CBatchRun::TakeEntries() {
    WalkStep step;
    while (!m_walkEnded && m_slots.size() < m_lookAhead) {
        // A stop request is honoured before every entry.
        if (StopRequested()) {
            m_stopping = true;
            return;
        }
        if (!m_walk->Next(step)) {
            m_walkEnded = true;
            ++m_moves;
            return;
        }
        TakeStep(step);
    }
}

void CBatchRun::TakeStep(const WalkStep& step) {
    ++m_moves;
    switch (step.type) {
        case WalkStep::Type::EnterFolder:
            EnterFolder(step);
            break;
        case WalkStep::Type::Entry:
            if (step.verdict.role == EntryRole::LeftAlone) {
                FileEnded(0);
                Slot slot;
                slot.type = Slot::Type::LeftAlone;
                slot.folder = step.folder;
                slot.path = step.entry.path;
                slot.reason = step.verdict.reason;
                slot.kind = step.verdict.kind;
                m_slots.push_back(std::move(slot));
            } else if (step.verdict.role == EntryRole::File) {
                TakeFile(step);
            }
            break;
        case WalkStep::Type::UnlistableFolder: {
            FileEnded(0);
            Slot slot;
            slot.type = Slot::Type::UnlistableFolder;
            slot.folder = step.folder;
            slot.path = WithoutTrailingSlashes(m_walk->Folder(step.folder).source);
            slot.reason = UnlistableFolderReason(step.error);
            m_slots.push_back(std::move(slot));
            break;
        }
        case WalkStep::Type::LeaveFolder:
            LeaveFolder(step.folder);
            break;
    }
}

// The result tree is walked by descriptor: the root as the user names it
// (it may be a link), resolved once; below it every folder is made and
// opened from its parent's descriptor without following a link, so a link
// planted or swapped in during the run is never written through. A result
// subfolder that cannot be made or opened fails the files below it with the
// reason. The root's result folder is never made.
void CBatchRun::EnterFolder(const WalkStep& step) {
    FolderRun& folder = m_folders.emplace_back();
    folder.sourceFolder = step.listed;
    // A result in an object store has no folders to make: a key is a path.
    if (m_engine.m_resultSink) {
        folder.result = step.folder == 0 ? m_resultRoot
                                         : m_folders[m_walk->Folder(step.folder).parent].result +
                                               m_walk->Folder(step.folder).name + "/";
        return;
    }
    if (step.folder == 0) {
        folder.result = m_resultRoot;
        folder.resultFd.Reset(open(m_resultRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.resultFd)
            folder.problem = std::string(Tr("결과 폴더를 열 수 없음")) + ": " + ErrnoText(errno);
        if (const std::optional<DirId> id = FolderIdentity(m_walk->Rules().sourceRoot))
            m_sourceFolders.insert(*id);
        PrepareResultFolder(folder);
        return;
    }
    m_sourceFolders.insert(step.entry.id);
    folder.revisit = step.revisit;
    const FolderRun& parent = m_folders[m_walk->Folder(step.folder).parent];
    const std::string& name = m_walk->Folder(step.folder).name;
    const std::string result = parent.result + name;
    folder.result = result + "/";
    if (!parent.resultFd) {
        folder.problem = parent.problem;
        return;
    }
    const int parentFd = parent.resultFd.Get();
    if (mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {  // an existing one is fine
        folder.problem = FormatText(Tr("폴더 %s을(를) 만들 수 없습니다: %s"), result.c_str(),
                                    ErrnoText(errno).c_str());
        return;
    }
    folder.resultFd.Reset(
        openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.resultFd) {
        const int error = errno;
        struct stat st;
        if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            folder.problem = FormatText(Tr("결과 폴더 %s이(가) 심볼릭 링크라서 쓰지 않았습니다"),
                                        result.c_str());
        else
            folder.problem = FormatText(Tr("폴더 %s을(를) 만들 수 없습니다: %s"), result.c_str(),
                                        ErrnoText(error).c_str());
        return;
    }
    PrepareResultFolder(folder);
}

// Outside an in-place run, a result folder that is a folder of the source
// tree (a bind mount, a hard-linked folder) is not written; otherwise the
// staging files that killed runs left in it go before anything is written.
void CBatchRun::PrepareResultFolder(FolderRun& folder) {
    if (!folder.resultFd) return;
    struct stat st;
    if (!m_walk->Rules().inPlace && fstat(folder.resultFd.Get(), &st) == 0 &&
        m_sourceFolders.count(DirId{st.st_dev, st.st_ino}) != 0) {
        folder.problem = FormatText(Tr("결과 폴더 %s이(가) 원본 폴더라서 쓰지 않았습니다"),
                                    WithoutTrailingSlashes(folder.result).c_str());
        folder.resultFd.Reset();
        return;
    }
    // Files of an earlier visit may still be staged there.
    if (!folder.revisit) CStagingFile::RemoveLeftovers(folder.resultFd.Get());
}

std::shared_ptr<CFileJob> CBatchRun::MakeJob(const FolderRun& folder, const FolderEntry& entry,
                                             const std::string& dest, bool retry) {
    auto job = std::make_shared<CFileJob>(m_engine, m_engine.QueryRotation(), entry.path, dest);
    ListedEntry listed;
    listed.folderFd = folder.sourceFolder ? dirfd(folder.sourceFolder.get()) : -1;
    listed.name = entry.name;
    listed.id = entry.id;
    listed.identityKnown = entry.isRegular;
    listed.isSymlink = entry.isSymlink;
    listed.sameOwnerLink = m_walk->Rules().refuseForeignLinks;
    job->SetListedEntry(std::move(listed));
    job->SetRetry(retry);
    job->SetFolderProblem(folder.problem);
    job->SetSkipExisting(m_engine.m_bSkipExisting);
    job->SetJobState(&m_engine.m_jobState);
    job->SetDestFolder(folder.resultFd.Get());
    job->SetMayReplaceSource(m_walk->Rules().inPlace);
    if (m_engine.m_objectSource || m_engine.m_resultSink)
        job->SetObjectRoad({RelativeToRoot(m_walk->Rules(), entry.path), entry.tag, entry.modified,
                            static_cast<uint64_t>(std::max(entry.size, 0LL))});
    return job;
}

void CBatchRun::TakeFile(const WalkStep& step) {
    FolderRun& folder = m_folders[step.folder];
    const std::string dest = folder.result + step.entry.name;
    if (m_engine.m_bNoOverwrite && !m_walk->Rules().inPlace &&
        HoldsForeignResult(folder.resultFd.Get(), step.entry)) {
        Slot slot;
        slot.type = Slot::Type::LeftAlone;
        slot.folder = step.folder;
        slot.path = step.entry.path;
        slot.reason = Tr(kForeignResultReason);
        m_slots.push_back(std::move(slot));
        FileEnded(static_cast<uint64_t>(std::max(step.entry.size, 0LL)));
        return;
    }
    auto task = std::make_shared<Task>();
    task->job = MakeJob(folder, step.entry, dest, false);
    task->bytes = step.entry.size;
    task->folder = step.folder;
    task->file = folder.files.size();
    task->slot = m_sequence;
    folder.files.push_back({dest, step.entry.size, false, step.entry});
    ++folder.ownWaiting;
    m_waiting.insert(task);
    Slot slot;
    slot.type = Slot::Type::File;
    slot.folder = step.folder;
    slot.sequence = m_sequence++;
    slot.task = std::move(task);
    m_slots.push_back(std::move(slot));
}

// The retry pass takes the folder's place after its subtree.
void CBatchRun::LeaveFolder(size_t index) {
    FolderRun& folder = m_folders[index];
    folder.left = true;
    Slot slot;
    slot.type = Slot::Type::RetryPass;
    slot.folder = index;
    slot.sequence = m_sequence++;
    m_slots.push_back(std::move(slot));
    folder.retryPass = &m_slots.back();
    if (folder.ownWaiting == 0) ExpandRetry(*folder.retryPass);
}

// Once more for every file whose result is missing, empty or a folder, unless
// it failed for a reason of its own.
void CBatchRun::ExpandRetry(Slot& slot) {
    if (slot.expanded || m_stopping) return;
    slot.expanded = true;
    ++m_moves;
    FolderRun& folder = m_folders[slot.folder];
    for (const FolderRun::OwnFile& file : folder.files) {
        // A store's requests have had their tries (S3 retries) already.
        if (file.failedForGood || m_engine.m_resultSink || !NeedsRetry(file.dest)) continue;
        auto task = std::make_shared<Task>();
        task->job = MakeJob(folder, file.entry, file.dest, true);
        task->bytes = file.bytes;
        task->folder = slot.folder;
        task->retry = true;
        task->slot = slot.sequence;
        task->inSlot = slot.retries.size();
        m_waiting.insert(task);
        slot.retries.push_back(std::move(task));
    }
    std::vector<FolderRun::OwnFile>().swap(folder.files);
}

void CBatchRun::StartTasks() {
    while (m_runningCount < m_tokens) {
        std::shared_ptr<Task> task = NextToStart();
        if (!task) break;
        Start(task);
    }
    PrepareNext();
}

// The first waiting tasks are those that start next; a larger file that
// the walk brings later moves ahead of those asked for, which then only
// wait a little longer. Looks at a bounded number of tasks each time.
void CBatchRun::PrepareNext() {
    if (!m_prefetch) return;
    size_t looked = 0;
    for (auto it = m_waiting.begin();
         it != m_waiting.end() && m_ahead.count < m_ahead.limit && looked < 2 * m_ahead.limit;
         ++it, ++looked) {
        Task& task = **it;
        if (task.aheadBytes > 0) continue;
        const uint64_t bytes =
            task.bytes > 0 ? static_cast<uint64_t>(task.bytes) : kUnlistedObjectBytes;
        if (m_ahead.bytes + bytes > m_ahead.byteLimit) return;
        task.aheadBytes = bytes;
        ++m_ahead.count;
        m_ahead.bytes += bytes;
        m_prefetch->Add(task.job);
    }
}

// With one job, the first waiting task in walk order; with several, the
// largest of the look-ahead, so that one big file does not end the run alone.
std::shared_ptr<CBatchRun::Task> CBatchRun::NextToStart() {
    if (m_waiting.empty()) return nullptr;
    ++m_totals.schedulingSteps;
    std::shared_ptr<Task> task = *m_waiting.begin();
    m_waiting.erase(m_waiting.begin());
    return task;
}

// Isolated, so that a thread waiting inside a resize or for the budget never
// picks up another file's job.
void CBatchRun::Start(const std::shared_ptr<Task>& task) {
    if (task->aheadBytes > 0) {
        --m_ahead.count;
        m_ahead.bytes -= task->aheadBytes;
    }
    task->state = Task::State::Running;
    ++m_runningCount;
    ++m_moves;
    const bool critical =
        OnTheCriticalPath(static_cast<uint64_t>(std::max(task->bytes, 0LL)), BytesLeft());
    m_group->run([this, task, critical] {
        tbb::this_task_arena::isolate([&] {
            const CFileInFlight inFlight(critical);
            task->job->Run(m_budget);
        });
        {
            const std::lock_guard<std::mutex> lock(m_endedMutex);
            m_ended.push_back(task);
        }
        Notify();
    });
}

// What the run has still to do, the files in flight included; 0 where the
// count does not know (a run without one, or files that grew since).
uint64_t CBatchRun::BytesLeft() const {
    if (m_progress.bytesEnded >= m_progress.bytesPlanned) return 0;
    return m_progress.bytesPlanned - m_progress.bytesEnded;
}

void CBatchRun::CollectEnded() {
    std::vector<std::shared_ptr<Task>> ended;
    {
        const std::lock_guard<std::mutex> lock(m_endedMutex);
        ended.swap(m_ended);
    }
    m_totals.schedulingSteps += ended.size();
    for (const std::shared_ptr<Task>& task : ended) {
        task->state = Task::State::Ended;
        if (!task->retry) FileEnded(static_cast<uint64_t>(std::max(task->bytes, 0LL)));
    }
    m_runningCount -= ended.size();
}

// The progress follows the files as they end; the accounting order stays
// for the success count, the failure lines and the records.
void CBatchRun::FileEnded(uint64_t bytes) {
    ++m_progress.filesEnded;
    m_progress.bytesEnded += bytes;
    m_engine.ReportProgress(m_progress);
}

// The folder's retry pass is decided once every file of its processing pass
// has been accounted for, as the host saw it, and then runs beside the files
// that come after it.
void CBatchRun::OwnFileAccounted(const Task& task) {
    FolderRun& folder = m_folders[task.folder];
    folder.files[task.file].failedForGood = task.job->FailedForGood();
    if (--folder.ownWaiting == 0 && folder.left && folder.retryPass) ExpandRetry(*folder.retryPass);
}

void CBatchRun::AccountReady() {
    while (!m_slots.empty() && AccountSlot(m_slots.front())) {
        if (m_slots.front().type == Slot::Type::RetryPass)
            m_folders[m_slots.front().folder].retryPass = nullptr;
        m_slots.pop_front();
        ++m_moves;
    }
}

// False while the slot must wait. After a stop, what never started is dropped.
bool CBatchRun::AccountSlot(Slot& slot) {
    switch (slot.type) {
        case Slot::Type::File:
            if (slot.task->state == Task::State::Ended)
                AccountProcessed(*slot.task->job, m_folders[slot.folder]);
            else if (!(m_stopping && slot.task->state == Task::State::Waiting))
                return false;
            OwnFileAccounted(*slot.task);
            return true;
        case Slot::Type::LeftAlone:
            if (m_stopping) return true;
            AccountWalkFailure(slot.path, slot.reason, true);
            if (IsTransient(slot.kind)) ++m_totals.failedTransient;
            return true;
        case Slot::Type::UnlistableFolder:
            if (!m_stopping) AccountWalkFailure(slot.path, slot.reason, false);
            return true;
        case Slot::Type::RetryPass:
            if (!slot.expanded && !m_stopping) ExpandRetry(slot);
            if (!AccountRetries(slot)) return false;
            FinishFolder(m_folders[slot.folder]);
            return true;
    }
    return true;
}

// The retry pass counts nothing and moves no progress: its outcomes only
// replace the records of earlier failures.
bool CBatchRun::AccountRetries(Slot& slot) {
    for (; slot.accounted < slot.retries.size(); ++slot.accounted) {
        std::shared_ptr<Task>& task = slot.retries[slot.accounted];
        if (task->state == Task::State::Ended) {
            // A file that a stop ended is neither counted nor recorded.
            if (!task->job->Stopped()) RecordRetried(*task->job, m_folders[slot.folder].pending);
        } else if (!(m_stopping && task->state == Task::State::Waiting)) {
            return false;
        }
        task.reset();
        ++m_moves;
    }
    return true;
}

void CBatchRun::AccountProcessed(const CFileJob& job, FolderRun& folder) {
    // A file that a stop ended is neither counted nor recorded.
    if (job.Stopped()) return;
    const bool succeeded = job.Succeeded();
    if (succeeded) ++m_successCount;
    m_engine.SetProgressPos(m_successCount);
    if (!succeeded)
        m_engine.ReportFailure(job.SourcePath(), job.FailureReason());
    else if (!job.Note().empty())
        m_engine.ShowNotice(job.SourcePath() + ": " + job.Note());
    RecordProcessed(job, folder.pending);
}

void CBatchRun::AccountWalkFailure(const std::string& path, const std::string& reason,
                                   bool positionFirst) {
    if (positionFirst) m_engine.SetProgressPos(m_successCount);
    m_engine.ReportFailure(path, reason);
    ++m_totals.failed;
    if (!positionFirst) m_engine.SetProgressPos(m_successCount);
}

// Failures that the retry pass left alone (a result was there, or a stop
// came). No job of the folder is left, nor a subfolder to enter.
void CBatchRun::FinishFolder(FolderRun& folder) {
    for (const FileRecord& record : folder.pending.TakeRest())
        FinalRecord(record);
    folder.resultFd.Reset();
    folder.sourceFolder.reset();
}

// A success is final at once; a failure waits for its folder's retry pass.
void CBatchRun::RecordProcessed(const CFileJob& job, CPendingRecords& pending) {
    FileRecord record = RecordOf(job, RelativeToRoot(m_walk->Rules(), job.SourcePath()));
    if (job.Succeeded())
        FinalRecord(record);
    else
        pending.Add(std::move(record));
}

// The retry's outcome replaces the earlier failure; a file whose record is
// already written (it succeeded, and its result has gone since) gets no second one.
void CBatchRun::RecordRetried(const CFileJob& job, CPendingRecords& pending) {
    FileRecord earlier;
    if (!pending.Take(RelativeToRoot(m_walk->Rules(), job.SourcePath()), earlier)) return;
    FileRecord record = RecordOf(job, earlier.path);
    record.ms += earlier.ms;
    FinalRecord(record);
}

void CBatchRun::FinalRecord(const FileRecord& record) {
    switch (record.outcome) {
        case FileOutcome::Encoded:
            ++m_totals.recompressed;
            if (std::max(record.widthOut, record.heightOut) >
                    std::max(record.widthIn, record.heightIn) &&
                record.bytesOut > record.bytesIn)
                ++m_totals.enlargedGrew;
            break;
        case FileOutcome::KeptSource:
            ++m_totals.keptSource;
            break;
        case FileOutcome::Skipped:
            ++m_totals.skipped;
            break;
        case FileOutcome::Failed:
            ++m_totals.failed;
            if (record.transient) ++m_totals.failedTransient;
            break;
    }
    if (record.outcome == FileOutcome::Encoded || record.outcome == FileOutcome::KeptSource) {
        m_totals.bytesBefore += record.bytesIn;
        m_totals.bytesAfter += record.bytesOut;
        if (record.quality > 0) {
            const bool first = m_totals.qualityLowest == 0;
            m_totals.qualityLowest =
                first ? record.quality : std::min(m_totals.qualityLowest, record.quality);
            m_totals.qualityHighest = std::max(m_totals.qualityHighest, record.quality);
            if (!record.targetMet) ++m_totals.targetMissed;
        }
    }
    m_engine.FileRecorded(record);
    CFileReport* report = m_engine.m_report;
    if (!report) return;
    std::string error;
    if (report->Write(record, error) || m_reportBroken) return;
    m_reportBroken = true;
    m_engine.ReportProblem(error);
}

void CBatchRun::PlanTree() {
    WalkStep step;
    while (!StopRequested() && m_walk->Next(step)) {
        switch (step.type) {
            case WalkStep::Type::EnterFolder: {
                FolderRun& folder = m_folders.emplace_back();
                folder.result = step.folder == 0
                                    ? m_resultRoot
                                    : m_folders[m_walk->Folder(step.folder).parent].result +
                                          m_walk->Folder(step.folder).name + "/";
                break;
            }
            case WalkStep::Type::Entry:
                if (step.verdict.role == EntryRole::LeftAlone) {
                    m_engine.ReportPlanned(step.entry.path, PlannedAction::LeftAlone,
                                           step.verdict.reason);
                    ++m_totals.failed;
                } else if (step.verdict.role == EntryRole::File ||
                           step.verdict.role == EntryRole::OtherShard) {
                    PlanFile(step.entry, m_folders[step.folder].result + step.entry.name);
                }
                break;
            case WalkStep::Type::UnlistableFolder:
                AccountWalkFailure(WithoutTrailingSlashes(m_walk->Folder(step.folder).source),
                                   UnlistableFolderReason(step.error), false);
                break;
            case WalkStep::Type::LeaveFolder:
                break;
        }
    }
}

void CBatchRun::PlanFile(const FolderEntry& entry, const std::string& destPath) {
    PlannedAction action = PlannedAction::Process;
    if (!Owns(m_engine.m_shard, RelativeToRoot(m_walk->Rules(), entry.path)))
        action = PlannedAction::OtherShard;
    else if (m_engine.m_bNoOverwrite && !m_walk->Rules().inPlace &&
             HoldsForeignResultAt(destPath, entry))
        action = PlannedAction::LeftAlone;
    else if (!entry.isRegular)
        action = PlannedAction::NotRegularFile;
    else if (m_engine.m_bSkipExisting &&
             (m_engine.m_objectSource ? ResultOfObjectIsCurrent(entry.modified, destPath)
                                      : ResultIsCurrent(entry.path, destPath)))
        action = PlannedAction::SkipExisting;
    switch (action) {
        case PlannedAction::Process:
            ++m_totals.planned;
            break;
        case PlannedAction::SkipExisting:
            ++m_totals.skipped;
            break;
        case PlannedAction::NotRegularFile:
        case PlannedAction::LeftAlone:
            ++m_totals.failed;
            break;
        default:
            break;
    }
    m_engine.ReportPlanned(entry.path, action,
                           action == PlannedAction::LeftAlone ? Tr(kForeignResultReason) : "");
}

}  // namespace korvane
