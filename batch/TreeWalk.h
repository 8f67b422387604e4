#pragma once

#include "batch/FailureKind.h"
#include "cluster/ShardHash.h"
#include "fileio/FolderIdentity.h"
#include "fileio/FolderListing.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvane {

// What the walk needs to know of a run to decide about an entry.
struct WalkRules {
    std::string sourceRoot;  // ending in '/'
    bool subfolders = false;
    Shard shard;
    bool inPlace = false;  // the result folder is the source folder
    // Run by root: a link to another user's file or folder is not followed
    // unless that user owns the link too (as fs.protected_symlinks would).
    bool refuseForeignLinks = false;
    std::optional<DirId> resultFolder;  // never walked as a source subfolder
};

// What the run does with one entry of a listing.
enum class EntryRole {
    Ignored,     // "." and "..", a folder not entered, anything else of no interest
    OtherKind,   // a regular file that is not named like a JPEG file
    File,        // a JPEG file of this run: counted and processed
    OtherShard,  // named like a JPEG file, but another shard's
    LeftAlone,   // counted as failed, with a reason
    Folder,      // a subfolder the walk enters
};

struct EntryVerdict {
    EntryRole role = EntryRole::Ignored;
    std::string reason;                    // of LeftAlone
    FailureKind kind = FailureKind::None;  // WalkProblem for LeftAlone
};

// The one decision about an entry, the same for the counting walk and the
// processing walk, so that the progress range and the processed files agree.
EntryVerdict Classify(const WalkRules& rules, const FolderEntry& entry);

// The reason given for a subfolder that cannot be listed.
std::string UnlistableFolderReason(int error);

// The path relative to the source root (the report's and the shard's name).
std::string RelativeToRoot(const WalkRules& rules, const std::string& path);

// A folder the walk has entered; folder 0 is the source root.
struct WalkFolder {
    std::string source;    // ending in '/'
    std::string relative;  // below the source root, ending in '/' (empty for the root)
    std::string name;      // the entry's name in its parent (empty for the root)
    size_t parent = 0;
};

// One step of the walk, in the order the run accounts for the files: depth
// first, in listing order, a subfolder's whole subtree at its place in its
// parent's listing, and a folder's end after everything below it.
struct WalkStep {
    enum class Type {
        EnterFolder,       // folder: entered, its listing about to be read
        Entry,             // an entry of folder's listing, with its verdict
        UnlistableFolder,  // folder cannot be listed (never the root)
        LeaveFolder,       // folder and its whole subtree are done
    };
    Type type = Type::Entry;
    size_t folder = 0;
    FolderEntry entry;
    EntryVerdict verdict;
    int error = 0;  // of UnlistableFolder
    // Of EnterFolder: the folder as it was listed, for opening its entries.
    std::shared_ptr<DIR> listed;
    // Of EnterFolder: entered before in this run (a list may come back to a
    // folder); what the first visit set up there stays as it is.
    bool revisit = false;
};

// Where a run takes its steps from: the walk over the tree, or a list of
// names (CListWalk). Steps come in the order the run accounts for them.
class CWalkSource {
public:
    virtual ~CWalkSource() = default;
    // The next step; false once the root has been left.
    virtual bool Next(WalkStep& step) = 0;
    virtual const WalkRules& Rules() const = 0;
    virtual const WalkFolder& Folder(size_t index) const = 0;
    // The folders entered and not yet left, the root first.
    virtual std::vector<size_t> OpenFolders() const = 0;
    // A fresh source of the same steps, from the start (the counting pass).
    virtual std::unique_ptr<CWalkSource> Again() const = 0;
    // The result folder inside the source tree was met (and left alone).
    virtual bool MetResultFolder() const { return false; }
};

// The walk over a source tree, one step at a time. It reads the folders as it
// goes (one open listing per level), enters each folder once (by device and
// inode) and never the result folder, and calls nothing: the caller decides
// what each step means, and when to stop asking.
class CTreeWalk : public CWalkSource {
public:
    explicit CTreeWalk(WalkRules rules);
    ~CTreeWalk() override;
    CTreeWalk(const CTreeWalk&) = delete;
    CTreeWalk& operator=(const CTreeWalk&) = delete;

    bool Next(WalkStep& step) override;
    const WalkRules& Rules() const override { return m_rules; }
    const WalkFolder& Folder(size_t index) const override { return m_folders[index]; }
    std::vector<size_t> OpenFolders() const override;
    std::unique_ptr<CWalkSource> Again() const override;
    // The walk met the result folder inside the source tree (and left it alone).
    bool MetResultFolder() const override { return m_metResultFolder; }

private:
    struct Level;
    bool MayEnter(const FolderEntry& entry);

    WalkRules m_rules;
    std::vector<WalkFolder> m_folders;
    std::vector<std::unique_ptr<Level>> m_levels;
    std::set<DirId> m_walked;
    bool m_started = false;
    bool m_metResultFolder = false;
    // A subfolder just entered whose listing failed: its two steps are next.
    std::optional<WalkStep> m_queued[2];
};

// What the counting walk finds: the progress range, and files of other kinds.
struct TreeCount {
    int files = 0;    // JPEG files, entries left alone and unlistable subfolders
    int leftOut = 0;  // regular files of other kinds
    bool metResultFolder = false;
};

}  // namespace korvane
