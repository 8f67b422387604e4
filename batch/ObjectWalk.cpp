/*
 * Turns object keys, from the store's listing or a given list of names, into the enter, entry and
 * leave steps of a folder walk. Next hands out steps from m_queue and calls TakeNext for another
 * key only when the queue is empty; TakeObject compares the key's folders with m_levels, queues
 * the leaves and enters that lead there, then the file itself. m_levels holds indexes into
 * m_folders, which only grows, so the index in a queued step stays valid after its folder is left.
 * The first Next call opens the root, which the other methods rely on.
 */
#include "batch/ObjectWalk.h"

#include "batch/ListWalk.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"

namespace korvane {

namespace {

// Empty parts stay, unlike in SplitListedName: "a//b.jpg" gives "a", "" and "b.jpg", from which
// Joined restores both slashes.
std::vector<std::string> SplitKeyPath(const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(relative.substr(start, slash - start));
    parts.push_back(relative.substr(start));
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

}  // namespace

CObjectWalk::CObjectWalk(WalkRules rules, std::shared_ptr<CObjectSource> source,
                         std::shared_ptr<const std::vector<std::string>> names)
    : m_rules(std::move(rules)), m_source(std::move(source)), m_names(std::move(names)) {}

CObjectWalk::~CObjectWalk() = default;

std::unique_ptr<CWalkSource> CObjectWalk::Again() const {
    return std::make_unique<CObjectWalk>(m_rules, m_source, m_names);
}

bool CObjectWalk::Next(WalkStep& step) {
    if (!m_started) {
        m_started = true;
        m_folders.push_back({m_rules.sourceRoot, {}, {}, 0});
        m_levels.push_back(0);
        if (!m_names) m_listing = m_source->List();
        WalkStep enter;
        enter.type = WalkStep::Type::EnterFolder;
        m_queue.push_back(std::move(enter));
    }
    // A key may queue nothing (another shard's, ignored, or too deep without -r), so keys are
    // taken until one does or they run out.
    while (m_queue.empty() && !m_ended)
        m_ended = !TakeNext();
    if (m_queue.empty()) {
        // The folders still open are left, deepest first, the root last.
        if (m_levels.empty()) return false;
        LeaveTo(1);
        // With folders 0, 3 and 5 open, LeaveTo queues the leaves of 5 and 3 and two calls hand
        // them out; the third finds nothing queued and leaves the root here. Clearing m_levels
        // makes the call after that return false.
        if (m_queue.empty()) {
            step = WalkStep{};
            step.type = WalkStep::Type::LeaveFolder;
            m_levels.clear();
            return true;
        }
    }
    step = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

// False once the list or the listing has ended; a listing that fails part
// way leaves the rest of the tree alone as one failure with its reason.
bool CObjectWalk::TakeNext() {
    StoreObject object;
    if (m_names) {
        if (m_next >= m_names->size()) return false;
        object.relative = (*m_names)[m_next++];
        // Only the path is set: the store is not asked here, so the entry gets size 0, an empty
        // tag and modified -1, and a missing object goes unnoticed at this point.
        TakeObject(object, false);
        return true;
    }
    if (m_listing->Next(object)) {
        TakeObject(object, true);
        return true;
    }
    ObjectFailure failure;
    if (m_listing->Failed(failure)) {
        // Back to the root first, since LeaveAlone puts its step under the deepest open folder.
        LeaveTo(1);
        LeaveAlone(WithoutTrailingSlashes(m_rules.sourceRoot), failure.reason, failure.kind);
    }
    return false;
}

void CObjectWalk::TakeObject(const StoreObject& object, bool listed) {
    if (object.relative.empty()) return;  // a blank line, or the list's last separator
    std::vector<std::string> parts;
    std::string reason = object.refusal;
    bool usable = reason.empty();
    if (listed) {
        if (usable) parts = SplitKeyPath(object.relative);
    } else {
        usable = SplitListedName(object.relative, parts, reason);
    }
    const std::string relative = usable ? Joined(parts) : object.relative;
    // Tested before refusals and duplicates are reported, so that a shard stays silent about names
    // it does not own.
    if (!Owns(m_rules.shard, relative)) return;
    if (!usable) return LeaveAlone(m_rules.sourceRoot + relative, reason, FailureKind::WalkProblem);
    // A listing's keys below subfolders are the walk's files of subfolders.
    if (listed && parts.size() > 1 && !m_rules.subfolders) return;
    // The joined form is compared, so "./a//b.jpg" after "a/b.jpg" counts as a duplicate.
    if (!listed && !m_seen.insert(relative).second)
        return LeaveAlone(m_rules.sourceRoot + relative,
                          Tr("목록에 같은 이름이 두 번 있어서 한 번만 처리합니다"),
                          FailureKind::WalkProblem);

    // Down from the deepest open folder that the key shares.
    size_t shared = 0;
    // With a and a/b open, "a/c/x.jpg" shares one folder: LeaveTo(2) leaves b, then c is entered.
    // The bound on parts keeps the last one, the file's name, from matching an open folder.
    while (shared + 1 < m_levels.size() && shared + 1 < parts.size() &&
           m_folders[m_levels[shared + 1]].name == parts[shared])
        ++shared;
    LeaveTo(shared + 1);
    for (size_t i = shared; i + 1 < parts.size(); ++i)
        if (!EnterFolder(parts[i])) return;

    WalkStep step;
    step.type = WalkStep::Type::Entry;
    step.folder = m_levels.back();
    step.entry.name = parts.back();
    step.entry.path = m_folders[step.folder].source + step.entry.name;
    step.entry.isRegular = true;
    step.entry.size = static_cast<long long>(object.size);
    step.entry.tag = object.version.tag;
    step.entry.modified = object.version.modified;
    step.verdict = Classify(m_rules, step.entry);
    if (step.verdict.role == EntryRole::Ignored) return;
    m_queue.push_back(std::move(step));
}

void CObjectWalk::LeaveTo(size_t depth) {
    while (m_levels.size() > depth && m_levels.size() > 1) {
        WalkStep step;
        step.type = WalkStep::Type::LeaveFolder;
        step.folder = m_levels.back();
        m_levels.pop_back();
        m_queue.push_back(std::move(step));
    }
}

// False when the folder is left out by name, with everything below it.
bool CObjectWalk::EnterFolder(const std::string& name) {
    const size_t parent = m_levels.back();
    FolderEntry entry;
    entry.name = name;
    entry.path = m_folders[parent].source + name;
    entry.isDirectory = true;
    // Names from a list get here without -r too, so a copy of the rules has subfolders turned on;
    // a listing's deeper keys were dropped earlier in that case.
    WalkRules asFolder = m_rules;
    asFolder.subfolders = true;
    const EntryVerdict verdict = Classify(asFolder, entry);
    if (verdict.role != EntryRole::Folder) return false;
    const std::string relative = m_folders[parent].relative + name + "/";
    WalkStep step;
    step.type = WalkStep::Type::EnterFolder;
    // The index that the push_back below will give; a folder entered again gets a new one, and
    // m_entered marks it as a revisit.
    step.folder = m_folders.size();
    step.entry = entry;
    step.verdict = verdict;
    step.revisit = !m_entered.insert(relative).second;
    m_folders.push_back({entry.path + "/", relative, name, parent});
    m_levels.push_back(step.folder);
    m_queue.push_back(std::move(step));
    return true;
}

void CObjectWalk::LeaveAlone(const std::string& path, const std::string& reason, FailureKind kind) {
    WalkStep step;
    step.type = WalkStep::Type::Entry;
    step.folder = m_levels.back();
    step.entry.path = path;
    step.verdict = {EntryRole::LeftAlone, reason, kind};
    m_queue.push_back(std::move(step));
}

}  // namespace korvane
