#pragma once

#include "batch/ObjectStore.h"
#include "batch/TreeWalk.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvane {

// The steps of a run whose SOURCE is an object store: the objects below its
// prefix as the store lists them (a page at a time), or the names of a
// --files-from list, each decided by the walk's Classify as a regular file of
// its folder, so that the run below makes the same result paths, accounting
// and records as for a local tree. A key's '/' separates folders; without
// -r, only the objects directly below the prefix are taken from a listing.
// No folder is opened: the job fetches each object itself.
class CObjectWalk : public CWalkSource {
public:
    CObjectWalk(WalkRules rules, std::shared_ptr<CObjectSource> source,
                std::shared_ptr<const std::vector<std::string>> names);
    ~CObjectWalk() override;

    bool Next(WalkStep& step) override;
    const WalkRules& Rules() const override { return m_rules; }
    const WalkFolder& Folder(size_t index) const override { return m_folders[index]; }
    std::vector<size_t> OpenFolders() const override { return m_levels; }
    std::unique_ptr<CWalkSource> Again() const override;

private:
    bool TakeNext();
    void TakeObject(const StoreObject& object, bool listed);
    void LeaveTo(size_t depth);
    bool EnterFolder(const std::string& name);
    void LeaveAlone(const std::string& path, const std::string& reason, FailureKind kind);

    WalkRules m_rules;
    std::shared_ptr<CObjectSource> m_source;
    std::shared_ptr<const std::vector<std::string>> m_names;  // none: the listing
    std::unique_ptr<CObjectNames> m_listing;
    size_t m_next = 0;
    std::vector<WalkFolder> m_folders;
    std::vector<size_t> m_levels;               // the open folders, the root first
    std::unordered_set<std::string> m_entered;  // folders below the root, by relative path
    std::unordered_set<std::string> m_seen;     // a list's names
    std::deque<WalkStep> m_queue;
    bool m_started = false;
    bool m_ended = false;
};

}  // namespace korvane
