#pragma once

#include "batch/TreeWalk.h"

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvane {

// The steps of a run over a list of names relative to the source root
// (--files-from), in the list's order: each name is examined and decided as
// the walk decides an entry of its folder's listing, its folders entered
// from their parents' descriptors as the walk enters them, so that a file
// has the same result path, accounting and record as in the walk. Leaving a
// folder for another and coming back enters it again (a revisit).
//
// A name goes to the shard that owns it (the walk's hash of its relative
// path); the others' names are not looked at. A name the list cannot stand
// for (absolute, with "..", listed twice, missing, a folder, or leading out
// of the source tree through a link) is a step left alone with its reason,
// so nothing is ever written for it.
class CListWalk : public CWalkSource {
public:
    CListWalk(WalkRules rules, std::shared_ptr<const std::vector<std::string>> names);
    ~CListWalk() override;

    bool Next(WalkStep& step) override;
    const WalkRules& Rules() const override { return m_rules; }
    const WalkFolder& Folder(size_t index) const override { return m_folders[index]; }
    std::vector<size_t> OpenFolders() const override;
    std::unique_ptr<CWalkSource> Again() const override;

private:
    struct Level {
        size_t folder;
        std::shared_ptr<DIR> dir;
    };
    void Start();
    void TakeName(const std::string& name);
    void LeaveTo(size_t depth);
    bool EnterFolder(const std::string& name, std::string& reason);
    void LeaveAlone(const std::string& path, const std::string& reason);
    bool LinkStaysInside(const std::string& path) const;

    WalkRules m_rules;
    std::shared_ptr<const std::vector<std::string>> m_names;
    size_t m_next = 0;
    std::vector<WalkFolder> m_folders;
    std::vector<Level> m_levels;
    std::set<DirId> m_entered;
    std::unordered_set<std::string> m_seen;
    std::deque<WalkStep> m_queue;
    std::optional<DirId> m_rootId;
    std::string m_realRoot;  // ending in '/'
    bool m_started = false;
};

// The name's parts below the root, "." and empty parts dropped (so that
// "./a//b.jpg" is "a/b.jpg"); false with the reason for a name that cannot
// stand for a file below the root.
bool SplitListedName(const std::string& name, std::vector<std::string>& parts, std::string& reason);

// Reads a --files-from list from path ("-": standard input): names separated
// by '\n', or by NUL bytes when nulSeparated. False with the reason.
bool ReadFileList(const std::string& path, bool nulSeparated, std::vector<std::string>& names,
                  std::string& error);

}  // namespace korvane
