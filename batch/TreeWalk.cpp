/*
 * Walks a folder tree depth first, handing out one step per call of Next until it returns false.
 * Each entry read from the innermost open listing is judged by Classify, and the verdict decides
 * whether it is passed over, entered as a folder or reported. Open listings form a stack, while
 * the list of folders met only grows, so the folder index in a step stays valid after that folder
 * is left. The identities of folders already entered are kept for the whole walk.
 */
#include "batch/TreeWalk.h"

#include "fileio/Paths.h"
#include "i18n/Messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace korvane {

namespace {

enum class WalkFailure { ListFolder, ExamineEntry };

// The errno text, or for a path beyond the system's limit a sentence that
// says so.
std::string WalkErrorText(WalkFailure step, int error) {
    char text[512];
    // The specific causes come before the general texts; ELOOP gets its own sentence only for a
    // folder being listed, and from examining an entry it ends as plain errno text.
    if (error == CFolderListing::kNotTheListedFolder)
        std::snprintf(text, sizeof text, "%s",
                      Tr("폴더 목록을 읽은 뒤에 다른 파일로 바뀌어서 그대로 두었습니다"));
    else if (error == ELOOP && step == WalkFailure::ListFolder)
        std::snprintf(text, sizeof text, "%s",
                      Tr("폴더 목록을 읽은 뒤에 심볼릭 링크로 바뀌어서 그대로 두었습니다"));
    else if (error == ENAMETOOLONG)
        std::snprintf(text, sizeof text, Tr("경로가 시스템이 허용하는 길이(%d바이트)보다 깁니다"),
                      static_cast<int>(PATH_MAX));
    else if (step == WalkFailure::ListFolder)
        std::snprintf(text, sizeof text, Tr("폴더를 읽을 수 없습니다: %s"),
                      ErrnoText(error).c_str());
    else
        std::snprintf(text, sizeof text, Tr("항목을 살펴볼 수 없습니다: %s"),
                      ErrnoText(error).c_str());
    return text;
}

}  // namespace

// Cuts the root off as a plain prefix: with root "/p/", "/p/a/b.jpg" becomes "a/b.jpg". A path
// that does not start with the root comes back whole.
std::string RelativeToRoot(const WalkRules& rules, const std::string& path) {
    if (path.compare(0, rules.sourceRoot.size(), rules.sourceRoot) != 0) return path;
    return path.substr(rules.sourceRoot.size());
}

std::string UnlistableFolderReason(int error) {
    return WalkErrorText(WalkFailure::ListFolder, error);
}

// The order of the tests matters: reasons to leave an entry alone come before its role, but apply
// only to entries this run would otherwise take, so another shard's link is not reported as a
// problem here.
EntryVerdict Classify(const WalkRules& rules, const FolderEntry& entry) {
    const bool jpegName = IsJpegName(entry.path);
    const bool wanted = jpegName && Owns(rules.shard, RelativeToRoot(rules, entry.path));
    // An entry that cannot be examined might be a folder.
    if (entry.examineError != 0 && (wanted || rules.subfolders))
        return {EntryRole::LeftAlone, WalkErrorText(WalkFailure::ExamineEntry, entry.examineError),
                FailureKind::WalkProblem};
    const bool taken = entry.isDirectory ? rules.subfolders : wanted;
    // In place, a link would have its target replaced, wherever that lies.
    if (rules.inPlace && entry.isSymlink && taken)
        return {EntryRole::LeftAlone, Tr("심볼릭 링크라서 그대로 두었습니다"),
                FailureKind::WalkProblem};
    if (rules.refuseForeignLinks && entry.foreignTarget && taken)
        return {EntryRole::LeftAlone, Tr("링크와 대상의 소유자가 달라서 그대로 두었습니다"),
                FailureKind::WalkProblem};
    // Must come before the name test, or a folder called "x.jpg" would be taken for a picture.
    if (entry.isDirectory)
        return {rules.subfolders ? EntryRole::Folder : EntryRole::Ignored, {}, {}};
    if (jpegName) return {wanted ? EntryRole::File : EntryRole::OtherShard, {}, {}};
    if (entry.isRegular) return {EntryRole::OtherKind, {}, {}};
    return {};
}

// One open folder of the walk: its index in m_folders and the listing still being read.
struct CTreeWalk::Level {
    size_t folder;
    CFolderListing listing;
};

CTreeWalk::CTreeWalk(WalkRules rules) : m_rules(std::move(rules)) {}

// Defined here, where Level is complete, because destroying the unique_ptrs in m_levels needs its
// full type.
CTreeWalk::~CTreeWalk() = default;

// Copies the rules alone, so the new walk starts at the root with nothing marked as walked.
std::unique_ptr<CWalkSource> CTreeWalk::Again() const {
    return std::make_unique<CTreeWalk>(m_rules);
}

// Outermost folder first. A folder that could not be listed never appears, even between its
// EnterFolder and LeaveFolder steps.
std::vector<size_t> CTreeWalk::OpenFolders() const {
    std::vector<size_t> open;
    for (const auto& level : m_levels)
        open.push_back(level->folder);
    return open;
}

// Admits a folder once by identity, not by path, so a link back to a parent or a second link to
// the same folder cannot make the walk loop or repeat. The result folder is refused before it is
// marked.
bool CTreeWalk::MayEnter(const FolderEntry& entry) {
    if (m_rules.resultFolder && entry.id == *m_rules.resultFolder) {
        if (!m_rules.inPlace) m_metResultFolder = true;
        return false;
    }
    return m_walked.insert(entry.id).second;
}

bool CTreeWalk::Next(WalkStep& step) {
    // Steps left over from an unlistable folder go out before more is read, slot 0 before slot 1.
    for (auto& queued : m_queued)
        if (queued) {
            step = std::move(*queued);
            queued.reset();
            return true;
        }
    if (!m_started) {
        m_started = true;
        // The root is marked too, so a link below it that leads back is not entered.
        if (const std::optional<DirId> id = FolderIdentity(m_rules.sourceRoot))
            m_walked.insert(*id);
        // The root's relative path is empty, so paths below it start with their own name.
        m_folders.push_back({m_rules.sourceRoot, {}, {}, 0});
        m_levels.push_back(std::make_unique<Level>(Level{0, CFolderListing(m_rules.sourceRoot)}));
        step = WalkStep{};
        step.type = WalkStep::Type::EnterFolder;
        step.folder = 0;
        step.listed = m_levels.back()->listing.Folder();
        return true;
    }
    if (m_levels.empty()) return false;
    Level& level = *m_levels.back();
    FolderEntry entry;
    for (;;) {
        if (!level.listing.Next(entry)) {
            step = WalkStep{};
            step.type = WalkStep::Type::LeaveFolder;
            // Copied before the pop, which destroys the level and closes the visit; the next call
            // resumes the parent's listing.
            step.folder = level.folder;
            m_levels.pop_back();
            return true;
        }
        EntryVerdict verdict = Classify(m_rules, entry);
        if (verdict.role == EntryRole::Ignored) continue;
        if (verdict.role == EntryRole::Folder) {
            if (!MayEnter(entry)) continue;
            // The new folder's index is the size before the push. The parent reference is for
            // building this element only, as the push may move the others. Parent "a/" and name
            // "b" give "a/b/".
            const size_t index = m_folders.size();
            const WalkFolder& parent = m_folders[level.folder];
            m_folders.push_back({WithOneTrailingSlash(entry.path),
                                 parent.relative + entry.name + "/", entry.name, level.folder});
            step = WalkStep{};
            step.type = WalkStep::Type::EnterFolder;
            step.folder = index;
            step.entry = entry;
            step.verdict = verdict;
            // Through the parent as it was listed: the folder entered is the
            // one listed, not a link swapped in since.
            CFolderListing listing(m_folders[index].source, dirfd(level.listing.Folder().get()),
                                   entry);
            // The caller still gets a matched pair: EnterFolder now, then UnlistableFolder and
            // LeaveFolder from the queue on the next two calls. No level is pushed, so reading
            // goes on in the parent.
            if (const int error = listing.OpenError()) {
                WalkStep unlistable;
                unlistable.type = WalkStep::Type::UnlistableFolder;
                unlistable.folder = index;
                unlistable.entry = entry;
                unlistable.error = error;
                m_queued[0] = std::move(unlistable);
                WalkStep leave;
                leave.type = WalkStep::Type::LeaveFolder;
                leave.folder = index;
                m_queued[1] = std::move(leave);
            } else {
                // Taken before the listing is moved into its level.
                step.listed = listing.Folder();
                m_levels.push_back(std::make_unique<Level>(Level{index, std::move(listing)}));
            }
            return true;
        }
        // Whatever is neither ignored nor entered is reported with its verdict, including entries
        // left alone and files of another shard.
        step = WalkStep{};
        step.type = WalkStep::Type::Entry;
        step.folder = level.folder;
        step.entry = std::move(entry);
        step.verdict = std::move(verdict);
        return true;
    }
}

}  // namespace korvane
