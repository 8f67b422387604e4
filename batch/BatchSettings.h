#pragma once

#include "batch/QualityTarget.h"
#include "cluster/ShardHash.h"
#include "imaging/Subsampling.h"
#include "jpegfile/MetadataSegments.h"
#include "process/CpuCount.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// The most files a run keeps in flight at once: far beyond any machine's
// cores, and each job in flight holds a slot of the look-ahead.
constexpr unsigned kMaxJobs = 4096;

// The ranges and defaults of the settings, for the command line and the
// dialog alike (the qualities' own are in QualityTarget.h).
constexpr unsigned kDefaultQuality = 80;
constexpr unsigned kDefaultSizeLimit = 1024;  // pixels of the longer side
constexpr unsigned kMaxMinSaving = 99;        // per cent

// The settings of one run. The host fills them before a run starts and leaves
// them alone until it has ended.
struct BatchSettings {
    std::string m_strSourceFolder;
    unsigned m_nQuality = kDefaultQuality;
    std::string m_strResultFolder;
    unsigned m_nSizeLimit = kDefaultSizeLimit;
    bool m_bResize = false;
    bool m_bSubfolders = false;
    // Files in flight at once; 1 processes them one after the other. At
    // most kMaxJobs.
    unsigned m_nJobs = AvailableCores();
    // The share of the tree this run does: the files whose relative path
    // hashes to it. The default owns every file.
    Shard m_shard;
    // Leave a file alone when its result is already there, complete and
    // stamped with the source's time, so a killed run can simply be rerun.
    bool m_bSkipExisting = false;
    // Which of the source's header segments a result carries (see
    // SelectMetadata): by default the first APP1 segment and the ICC profile.
    MetadataPolicy m_metadata = MetadataPolicy::Exif;
    // With the resize flag: a picture whose longer side is already at most
    // the size limit is not resampled (and is handled as without resize).
    bool m_bNoEnlarge = false;
    // Bytes the files in flight may use together; 0: DefaultMemoryBudget().
    uint64_t m_nMemoryLimit = 0;
    // Process sources cut short or with corrupt data as the library repairs
    // them, instead of failing them.
    bool m_bAcceptDamaged = false;
    // Walk, count and decide, but read no pixels and write nothing: each
    // file's decision goes to the host (ReportPlanned).
    bool m_bDryRun = false;
    // Without resize and rotation, a fresh encoding must be at least this
    // many per cent smaller than the source, or the source's bytes are kept.
    unsigned m_nMinSaving = 0;
    // The carried Exif block (and XMP) without the GPS position.
    bool m_bNoGps = false;
    // Carry no colour profile, whatever the metadata policy.
    bool m_bStripIcc = false;
    // The files to process, relative to the source folder, in this order,
    // instead of the walk (--files-from); none: the walk.
    std::shared_ptr<const std::vector<std::string>> m_fileList;

    // How each result's quality is chosen: fixed at m_nQuality unless a
    // target asks for a search over its range.
    QualityTarget m_target;
    // The chroma sampling of colour results; 4:2:0 is the library's default.
    ChromaSubsampling m_subsampling = ChromaSubsampling::S420;
    // Re-code the source's own coefficients instead of its pixels: every
    // pixel kept, turns made in whole blocks (no quality, no resize).
    bool m_bLossless = false;
    // Write the result progressive (lossless or a fresh encoding).
    bool m_bProgressive = false;
    // Lossless turns: drop the partial edge blocks that keep a picture from
    // being turned exactly, instead of leaving it as it is.
    bool m_bTrim = false;

    // What the walk leaves out, and the results a run must not replace.
    // Entries whose name or path below the source matches one of these
    // globs (fnmatch) are left out, folders with all they hold.
    std::vector<std::string> m_excludes;
    // Take hidden entries (names that start with a dot: .thumbnails,
    // .trashed-*) too; without it they are left out.
    bool m_bHidden = false;
    // Leave an existing result that this program did not make (it does not
    // carry its source's modification time) instead of replacing it.
    bool m_bNoOverwrite = false;
};

// What a dry run decides for one entry of the walk.
enum class PlannedAction {
    Process,         // would be processed
    SkipExisting,    // its result is current (--skip-existing)
    OtherShard,      // another shard's file (--shard)
    NotRegularFile,  // named like a JPEG file but not a regular file
    LeftAlone,       // the walk leaves it alone, with a reason
};

enum JobState : int { Idle = 0, Running = 1, StopRequested = 2 };

// Index of the rotation choice, also its position in the rotation list.
// RotateAuto makes each picture upright as its Exif Orientation tag says.
enum Rotation : int { RotateNone = 0, RotateCW = 1, RotateHalf = 2, RotateCCW = 3, RotateAuto = 4 };

}  // namespace korvane
