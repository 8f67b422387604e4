/*
 * Walks the files named in a list as if they were met in a folder walk, giving out steps that
 * enter a folder, show an entry or leave a folder. Next takes names one at a time; TakeName leaves
 * and enters folders to get from the last name's folder to the new one's and queues the steps,
 * which Next then hands out in order. m_levels is the chain of open folders with the root first,
 * while m_folders keeps each folder entered, so that the indexes in steps stay valid. ReadFileList
 * reads such names from a file or standard input.
 */
#include "batch/ListWalk.h"

#include "fileio/FolderIdentity.h"
#include "fileio/FolderListing.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane {

// Cuts name at its slashes and drops empty and "." parts: "./a//b.jpg" gives "a" and "b.jpg".
// parts is appended to, so it must come in empty, and after a false it may hold the parts found
// before the bad one.
bool SplitListedName(const std::string& name, std::vector<std::string>& parts,
                     std::string& reason) {
    if (name[0] == '/') {
        reason = Tr("목록의 이름이 절대 경로입니다: SOURCE 안의 상대 경로라야 합니다");
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        reason = Tr("목록의 이름에 NUL 바이트가 있습니다");
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") {
            reason = Tr("목록의 이름에 '..'이 있습니다: SOURCE 밖을 가리킬 수 있습니다");
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) {
        reason = Tr("목록의 이름이 파일을 가리키지 않습니다");
        return false;
    }
    return true;
}

namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

std::string MissingReason() {
    return Tr("목록의 파일이 SOURCE에 없습니다");
}

std::string LeavesSourceReason() {
    return Tr("링크를 따라가면 SOURCE 밖이라서 그대로 두었습니다");
}

}  // namespace

CListWalk::CListWalk(WalkRules rules, std::shared_ptr<const std::vector<std::string>> names)
    : m_rules(std::move(rules)), m_names(std::move(names)) {}

CListWalk::~CListWalk() = default;

// The new walk shares the list of names but none of the progress, so it starts again at the first
// name.
std::unique_ptr<CWalkSource> CListWalk::Again() const {
    return std::make_unique<CListWalk>(m_rules, m_names);
}

std::vector<size_t> CListWalk::OpenFolders() const {
    std::vector<size_t> open;
    for (const Level& level : m_levels)
        open.push_back(level.folder);
    return open;
}

void CListWalk::Start() {
    m_started = true;
    m_rootId = FolderIdentity(m_rules.sourceRoot);
    if (char* real = realpath(m_rules.sourceRoot.c_str(), nullptr)) {
        m_realRoot = WithOneTrailingSlash(real);
        std::free(real);
    }
    const CFolderListing root(m_rules.sourceRoot);
    // The root is folder 0 at level 0; Next relies on this when it leaves the root at the end.
    m_folders.push_back({m_rules.sourceRoot, {}, {}, 0});
    m_levels.push_back({0, root.Folder()});
    if (m_rootId) m_entered.insert(*m_rootId);
    WalkStep step;
    step.type = WalkStep::Type::EnterFolder;
    step.folder = 0;
    step.listed = root.Folder();
    m_queue.push_back(std::move(step));
}

bool CListWalk::Next(WalkStep& step) {
    if (!m_started) Start();
    // A loop, because a name can yield no step at all: it may be blank, outside the shard or
    // ignored.
    while (m_queue.empty() && m_next < m_names->size())
        TakeName((*m_names)[m_next++]);
    if (m_queue.empty()) {
        // The list has ended: the folders still open are left, deepest first.
        if (m_levels.empty()) return false;
        // Queues one leave step for the deepest folder. LeaveTo never closes the root, so a queue
        // still empty after it means that only the root is open; it is left here, and the cleared
        // m_levels makes the next call return false.
        LeaveTo(m_levels.size() - 1);
        if (m_queue.empty()) {
            step = WalkStep{};
            step.type = WalkStep::Type::LeaveFolder;
            step.folder = 0;
            m_levels.clear();
            return true;
        }
    }
    step = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void CListWalk::TakeName(const std::string& name) {
    if (name.empty()) return;  // a blank line, or the list's last separator
    std::vector<std::string> parts;
    std::string reason;
    const bool usable = SplitListedName(name, parts, reason);
    const std::string relative = usable ? Joined(parts) : name;
    // Tested before anything is reported, so a name outside the shard yields no step even if it is
    // unusable.
    if (!Owns(m_rules.shard, relative)) return;
    // A name that cannot be below SOURCE is shown as the list has it.
    if (!usable) return LeaveAlone(name, reason);
    const std::string path = m_rules.sourceRoot + relative;
    if (!m_seen.insert(relative).second)
        return LeaveAlone(path, Tr("목록에 같은 이름이 두 번 있어서 한 번만 처리합니다"));

    // Down from the deepest open folder that the name shares.
    size_t shared = 0;
    // Level 0 is the root, so level shared + 1 is compared with parts[shared]. With a and a/b
    // open, a/c/x.jpg shares only a: shared becomes 1, LeaveTo(2) leaves b, and the loop below
    // enters c. The last part is the file's own name and is never compared.
    while (shared + 1 < m_levels.size() && shared + 1 < parts.size() &&
           m_folders[m_levels[shared + 1].folder].name == parts[shared])
        ++shared;
    LeaveTo(shared + 1);
    for (size_t i = shared; i + 1 < parts.size(); ++i)
        if (!EnterFolder(parts[i], reason)) return LeaveAlone(path, reason);

    WalkStep step;
    step.type = WalkStep::Type::Entry;
    step.folder = m_levels.back().folder;
    step.entry.name = parts.back();
    step.entry.path = m_folders[step.folder].source + step.entry.name;
    ExamineEntry(step.entry);
    if (step.entry.examineError == ENOENT) return LeaveAlone(path, MissingReason());
    if (step.entry.isDirectory)
        return LeaveAlone(path, Tr("목록의 이름이 파일이 아니라 폴더입니다"));
    if (step.entry.isSymlink && step.entry.examineError == 0 && !LinkStaysInside(step.entry.path))
        return LeaveAlone(path, LeavesSourceReason());
    step.verdict = Classify(m_rules, step.entry);
    if (step.verdict.role == EntryRole::Ignored) return;
    m_queue.push_back(std::move(step));
}

// Leaves the open folders below the first depth ones.
void CListWalk::LeaveTo(size_t depth) {
    while (m_levels.size() > depth && m_levels.size() > 1) {
        WalkStep step;
        step.type = WalkStep::Type::LeaveFolder;
        step.folder = m_levels.back().folder;
        m_levels.pop_back();
        m_queue.push_back(std::move(step));
    }
}

// One folder of a name's path, entered below the deepest open one as the
// walk enters a subfolder it lists; false with the reason it cannot be.
bool CListWalk::EnterFolder(const std::string& name, std::string& reason) {
    const Level& parent = m_levels.back();
    const WalkFolder& parentFolder = m_folders[parent.folder];
    FolderEntry entry;
    entry.name = name;
    entry.path = parentFolder.source + name;
    ExamineEntry(entry);
    if (entry.examineError == ENOENT) {
        reason = MissingReason();
        return false;
    }
    if (entry.examineError == 0 && !entry.isDirectory) {
        reason = UnlistableFolderReason(ENOTDIR);
        return false;
    }
    const std::string source = WithOneTrailingSlash(entry.path);
    CFolderListing listing(source, parent.dir ? dirfd(parent.dir.get()) : -1, entry);
    // Where a link leads is judged on the folder opened, before its owner.
    if (entry.isSymlink && !listing.OpenError() &&
        !(m_rootId && FolderLiesInTrees(dirfd(listing.Folder().get()), {*m_rootId}))) {
        reason = LeavesSourceReason();
        return false;
    }
    // A listed name may lie below a subfolder even when the rules leave subfolders out, so the
    // folder is judged with a copy that allows them; m_rules stays as given for the files.
    WalkRules asFolder = m_rules;
    asFolder.subfolders = true;
    const EntryVerdict verdict = Classify(asFolder, entry);
    if (verdict.role == EntryRole::LeftAlone) {
        reason = verdict.reason;
        return false;
    }
    if (m_rules.resultFolder && entry.id == *m_rules.resultFolder) {
        reason = Tr("결과 폴더 안의 파일이라서 그대로 두었습니다");
        return false;
    }
    if (const int error = listing.OpenError()) {
        reason = UnlistableFolderReason(error);
        return false;
    }
    WalkStep step;
    step.type = WalkStep::Type::EnterFolder;
    step.folder = m_folders.size();
    step.entry = entry;
    step.verdict = verdict;
    step.listed = listing.Folder();
    // The list need not be sorted: for a/1, b/2, a/3 the folder a is entered twice, and the second
    // step has revisit set because the folder's id is already in m_entered.
    step.revisit = !m_entered.insert(entry.id).second;
    m_folders.push_back({source, parentFolder.relative + name + "/", name, parent.folder});
    m_levels.push_back({step.folder, listing.Folder()});
    m_queue.push_back(std::move(step));
    return true;
}

void CListWalk::LeaveAlone(const std::string& path, const std::string& reason) {
    WalkStep step;
    step.type = WalkStep::Type::Entry;
    step.folder = m_levels.back().folder;
    step.entry.path = path;
    step.verdict = {EntryRole::LeftAlone, reason, FailureKind::WalkProblem};
    m_queue.push_back(std::move(step));
}

// A file reached through a link must lie in the source tree too.
bool CListWalk::LinkStaysInside(const std::string& path) const {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return true;  // a link to nothing fails when it is read
    // m_realRoot ends in a slash, so with the root /data/src a target in /data/src2 does not
    // match. If the root could not be resolved, m_realRoot is empty and the link is refused.
    const bool inside =
        !m_realRoot.empty() && std::strncmp(real, m_realRoot.c_str(), m_realRoot.size()) == 0;
    std::free(real);
    return inside;
}

bool ReadFileList(const std::string& path, bool nulSeparated, std::vector<std::string>& names,
                  std::string& error) {
    FILE* list = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!list) {
        error = FormatText(Tr("파일 목록 %s을(를) 열 수 없습니다: %s"), path.c_str(),
                           ErrnoText(errno).c_str());
        return false;
    }
    const int separator = nulSeparated ? '\0' : '\n';
    std::string name;
    // An int, so that EOF stays apart from the byte 0xFF.
    int c;
    while ((c = std::getc(list)) != EOF) {
        if (c != separator) {
            name.push_back(static_cast<char>(c));
            continue;
        }
        names.push_back(std::move(name));
        name.clear();
    }
    const bool failed = std::ferror(list) != 0;
    // Saved before fclose, which may change errno.
    const int readError = errno;
    // The last name may come without a separator after it.
    if (!name.empty()) names.push_back(std::move(name));
    if (list != stdin) std::fclose(list);
    if (failed) {
        error = FormatText(Tr("파일 목록 %s을(를) 읽을 수 없습니다: %s"), path.c_str(),
                           ErrnoText(readError).c_str());
        return false;
    }
    return true;
}

}  // namespace korvane
