#pragma once

#include "batch/AppendedPictures.h"
#include "batch/BatchSettings.h"
#include "batch/FailureKind.h"
#include "batch/JobBudget.h"
#include "fileio/FolderIdentity.h"
#include "fileio/UniqueFd.h"
#include "imaging/JpegCodec.h"
#include "imaging/Raster.h"
#include "imaging/lossless/CoefficientPicture.h"
#include "jpegfile/MetadataSegments.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane {

class CJpegDecoder;

// The longer side brought to the size limit, the other in proportion
// (truncated). False when the result does not fit an int.
bool ResizeTarget(int width, int height, unsigned sizeLimit, int& newWidth, int& newHeight);

// What a job learnt about its file on the way, for the report. Zero where
// the road ended before it was known.
struct FileFacts {
    uint64_t sourceBytes = 0;
    uint64_t resultBytes = 0;
    int decodedWidth = 0;
    int decodedHeight = 0;
    int finalWidth = 0;
    int finalHeight = 0;
    bool keptSource = false;  // keep-smaller chose the source's bytes
    bool skipped = false;     // the result was already there (skip-existing)
    int64_t ms = 0;           // wall time of Run
    // With a quality target: the quality chosen, the probes it took, the
    // chosen encoding's SSIM (-1 when not measured), and whether no quality
    // of the range met the target.
    int quality = 0;
    int probes = 0;
    double ssim = -1.0;
    bool targetMissed = false;
    bool lossless = false;  // re-coded from its coefficients (--lossless)
};

// True when destPath is what a finished job leaves and the source has not
// changed since: a regular file (not a link) that starts with SOI and ends
// with EOI, with the source's modification time in whole seconds, and a
// source whose change time (st_ctime, which every write, chmod or
// restored time moves on) is not later than the result's, which is set
// when the result is made.
bool ResultIsCurrent(const std::string& sourcePath, const std::string& destPath);

// The same for a source object of a store: destPath is such a file stamped
// with the object's Last-Modified (whole seconds; -1, unknown, is never
// current).
bool ResultOfObjectIsCurrent(long long objectModified, const std::string& destPath);

// True when the resize stage resamples a picture of this size: the resize
// flag is on and, with the no-enlarge flag, the longer side is above the
// size limit.
bool ResamplesPicture(const BatchSettings& settings, int width, int height);

// The entry the walk listed for a job: its folder's descriptor (the job
// does not own it), its name there and the file it was then.
struct ListedEntry {
    int folderFd = -1;
    std::string name;
    DirId id{};                  // of the file (a link's target)
    bool identityKnown = false;  // id is known: the entry was a regular file then
    bool isSymlink = false;      // the entry was a symbolic link
    bool sameOwnerLink = false;  // run by root: a link must have its target's owner
};

// A job whose SOURCE or RESULT is an object store (the settings'
// m_objectSource, m_resultSink): the file's path below them, and the source
// object's version as the listing gave it (empty: asked for when needed).
struct ObjectRoad {
    std::string relative;
    std::string sourceTag;
    long long sourceModified = -1;  // as listed; -1 when not known
    uint64_t size = 0;              // as listed; 0 when not known
};

// One source file on its way to its result: decode, resize, turn (by hand or
// as the Exif Orientation tag says), encode, the carried metadata segments in
// front (the settings' MetadataPolicy), keep-smaller, then the result
// written to a staging file in the destination's folder, stamped and renamed
// onto it. Owns every buffer and file of the file while it is in flight, and
// the reason it failed. Nothing is shared with other jobs, so jobs run side
// by side.
class CFileJob {
public:
    CFileJob(const BatchSettings& settings, int rotation, std::string sourcePath,
             std::string destPath);
    ~CFileJob();
    CFileJob(const CFileJob&) = delete;
    CFileJob& operator=(const CFileJob&) = delete;

    // The whole road, the skip-existing test and a retry's stamp included,
    // timed. With a budget, the pixels are decoded only once the budget has
    // room for the file's estimate.
    bool Run(CJobBudget* budget);
    // What comes before the file's own work and mostly waits on a store: the
    // skip-existing test, then an object's fetch into memory. Run does it
    // first; another thread may do it ahead while other files are worked on
    // (PrepareAhead, which does nothing once a stop is asked for). Once:
    // a second call waits for the first.
    void Prepare();
    void PrepareAhead();
    // The road itself: true when the destination holds a stamped result.
    bool Process(CJobBudget* budget);
    // The same road up to the bytes the destination would hold, without
    // writing anything: what a preview shows.
    // sourceBytes, when given, receives the source's bytes up to its EOI
    // (all of them when they were read whole), read within the budget.
    bool ComposeInMemory(CJobBudget* budget, std::vector<unsigned char>& result,
                         std::vector<unsigned char>* sourceBytes = nullptr);

    // The source is opened as this entry of the listed folder, and only if
    // it is still the file the walk listed; without one, by its path.
    void SetListedEntry(ListedEntry entry) {
        m_listed = std::move(entry);
        m_listedGiven = true;
    }
    void SetObjectRoad(ObjectRoad road) { m_object = std::move(road); }
    // A retry stamps the destination whatever became of the file.
    void SetRetry(bool retry) { m_retry = retry; }
    // Why the destination folder is missing, if the walk knows it.
    void SetFolderProblem(std::string problem) { m_folderProblem = std::move(problem); }
    // The open folder the result goes into (the job does not own it): the
    // result is made and named through it, never through the folder's path.
    // Without one (-1), the job fails with the folder problem.
    void SetDestFolder(int folderFd) {
        m_destFolderFd = folderFd;
        m_destFolderGiven = true;
    }
    // False outside an in-place run: a destination that is the source file
    // itself is then refused.
    void SetMayReplaceSource(bool may) { m_mayReplaceSource = may; }
    // A current result (ResultIsCurrent) is left alone and counts as done.
    void SetSkipExisting(bool skip) { m_skipExisting = skip; }
    // The run's state word: a stop request ends a decode in progress.
    void SetJobState(const std::atomic<int>* jobState) { m_jobState = jobState; }

    bool Succeeded() const { return m_succeeded; }
    const std::string& FailureReason() const { return m_reason; }
    // What kind of failure ended the file; None after a success.
    FailureKind Kind() const { return m_kind; }
    // The file failed for a reason of its own (too large, too many scans,
    // not a JPEG, not a regular file, damaged): another try fails the same.
    bool FailedForGood() const { return !m_succeeded && FailsForGood(m_kind); }
    // A stop request ended the file: neither a success nor a failure.
    bool Stopped() const { return m_stopped; }
    const std::string& SourcePath() const { return m_sourcePath; }
    const FileFacts& Facts() const { return m_facts; }
    // Something the user should know about a file that succeeded (pictures
    // behind the first left out); empty for most.
    const std::string& Note() const { return m_note; }

private:
    bool Fail(FailureKind kind, std::string reason);
    bool DecodeFailed(const CJpegDecoder& decoder, std::string reason);
    // Decode to the composed result in memory (m_result, or m_source when
    // keep-smaller chose it).
    bool Compose(CJobBudget* budget);
    bool Decode(CJobBudget* budget);
    // Opens the source once: everything after comes from this descriptor.
    bool OpenSource();
    bool ReadHeaderBytes(SegmentScan& scan);
    bool ReadMetadata(const SegmentScan& scan);
    void FindAppended();
    void FindTrailingData();
    bool KeepSourceBytes();
    bool ResizeStage();
    bool RotationStage();
    bool BuildResult();
    void PatchCarriedExif(int width, int height);
    bool SearchStage(int width, int height);
    EncodeOptions EncodingOptions() const;
    bool AppendedStage(std::vector<std::vector<unsigned char>>& pictures, int quality,
                       bool keepSources = false);
    bool FinishResult(int width, int height, int appendedQuality);
    // The lossless road's: the pictures behind the first at the quality asked.
    bool FinishResult(int width, int height) {
        return FinishResult(width, height, static_cast<int>(m_settings.m_nQuality));
    }
    // The lossless road (FileJobLossless.cpp): the coefficients instead of
    // the pixels, turned in whole blocks and written again.
    bool ReadCoefficients(CJpegDecoder& decoder);
    bool LosslessStage();
    bool ComposeResult(std::vector<std::vector<unsigned char>>& pictures, std::string& reason);
    // The result is there and current, as skip-existing asks (the facts of
    // a skipped file filled in).
    bool FindsCurrentResult();
    // The object store's side (FileJobObjects.cpp): the source fetched into
    // memory, the result's version test by one request, the result sent.
    bool OpenObjectSource();
    bool ObjectResultIsCurrent();
    bool LocalResultOfObjectIsCurrent();
    bool PutResult();
    std::string SourceTag() const;
    bool StatDestination(struct stat& st) const;
    // The destination is the source file itself (an in-place run).
    bool ReplacesSource() const;
    bool WriteResult();
    void StampDestination();
    void ReleaseBuffers();

    const BatchSettings& m_settings;
    // As asked; without a rotation, --metadata none turns upright (auto),
    // since it drops the Orientation tag that would have turned the picture.
    const int m_rotation;
    const std::string m_sourcePath;
    const std::string m_destPath;
    bool m_retry = false;
    std::string m_folderProblem;
    const std::atomic<int>* m_jobState = nullptr;
    int m_destFolderFd = -1;
    bool m_destFolderGiven = false;
    bool m_mayReplaceSource = true;
    ListedEntry m_listed;
    bool m_listedGiven = false;
    ObjectRoad m_object;
    bool m_sourceKnown = false;  // the opened source's identity, for the destination check
    dev_t m_sourceDev = 0;
    ino_t m_sourceIno = 0;
    UniqueFd m_sourceFd;  // the source, open while the job is in flight
    struct stat m_sourceStatus {};
    // The source's bytes from its start, read once where MPF (whole) or the
    // fast decoder (up to EOI) needs them; the decode and keep-smaller use them.
    std::vector<unsigned char> m_sourceRead;
    bool m_mpfListed = false;       // the header holds an MPF index the result carries
    bool m_keepSourceRead = false;  // a preview wants the source's bytes

    CJobBudget::Lease m_lease;            // this file's share of the budget, while in flight
    std::vector<unsigned char> m_source;  // the source file, read only when its bytes are kept
    std::vector<JpegSegment> m_carried;   // the source's segments the result carries
    bool m_leavesOutSource = false;       // the source holds what the result must not
    int m_exifOrientation = 0;            // of the source's first Exif block; 0: none
    bool m_turned = false;                // the rotation stage moved the pixels
    Raster m_raster;                      // the current pixels
    lossless::CoefficientPicture m_coefficients;  // instead of them, when lossless
    std::vector<unsigned char> m_encoded;         // the fresh encoding
    std::vector<unsigned char> m_result;          // what the destination will hold
    bool m_resultIsSource = false;                // keep-smaller chose the source's bytes
    bool m_sourceLeftAsIs = false;                // in place, the source stays untouched
    bool m_succeeded = false;
    FailureKind m_kind = FailureKind::None;
    bool m_stopped = false;
    std::string m_reason;
    bool m_skipExisting = false;
    std::mutex m_prepareMutex;     // held while Prepare runs
    bool m_prepared = false;       // Prepare has run
    bool m_foundCurrent = false;   // Prepare found the result current (skip-existing)
    bool m_objectFetched = false;  // Prepare fetched the object (m_sourceFd)
    bool m_objectFailed = false;   // Prepare's fetch failed (m_kind, m_reason)
    long long m_sourceTime = 0;    // the source's modification time, read before any write
    bool m_sourceTimeKnown = false;
    FileFacts m_facts;

    // The pictures behind the first that the source's MPF index lists, its
    // MPF segment, and (exif policy) the segments that describe a gain map.
    std::vector<std::pair<size_t, size_t>> m_appendedSource;  // offset and size in m_sourceRead
    JpegSegment m_mpfIndex;
    std::vector<JpegSegment> m_gainMapDescription;
    std::vector<JpegSegment> m_gainMapCandidate;  // of the header, until the index is read
    std::string m_appendedProblem;                // why listed pictures cannot be carried
    // The XMP packets that describe what follows the picture; a motion
    // photo's video (and whatever else they list behind the pictures), the
    // items' lengths, whether GCamera:MicroVideoOffset says where it starts;
    // or why the bytes behind the pictures cannot be carried.
    std::vector<JpegSegment> m_appendedXmp;
    std::vector<unsigned char> m_trailer;
    std::vector<uint64_t> m_trailerLengths;
    bool m_microVideo = false;
    std::string m_trailerProblem;
    PictureChange m_change;         // what the first picture went through
    uint64_t m_leaseBytes = 0;      // this file's estimate, 0 without a budget
    uint64_t m_decodeBudget = 0;    // the decoder's cap, 0 without a budget
    DecodeOptions m_decodeOptions;  // of every picture of the file
    std::string m_note;
    std::string m_targetMiss;  // no quality of the range met the target
};

}  // namespace korvane
