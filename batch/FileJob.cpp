#include "batch/FileJob.h"

#include "batch/JobBudget.h"
#include "batch/TargetEncoding.h"
#include "fileio/FileUtils.h"
#include "fileio/OpenRegularFile.h"
#include "fileio/Paths.h"
#include "fileio/StagingFile.h"
#include "fileio/UniqueFd.h"
#include "i18n/Messages.h"
#include "imaging/DecodeFault.h"
#include "imaging/JpegCodec.h"
#include "imaging/JpegDecoder.h"
#include "imaging/Orientation.h"
#include "imaging/PictureStages.h"
#include "imaging/fastdecode/FileBytes.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/Markers.h"
#include "jpegfile/MpfIndex.h"
#include "jpegfile/SegmentWriter.h"
#include "jpegfile/TrailingData.h"
#include "jpegfile/XmpText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace korvane {

namespace {

// Anything below 10 bytes cannot be a JPEG file worth keeping.
constexpr size_t kMinimumResult = 10;
using namespace jpeg_markers;
constexpr size_t kSegmentHeader = 4;  // marker and length field

int EffectiveRotation(const BatchSettings& settings, int rotation) {
    if (settings.m_metadata == MetadataPolicy::None && rotation == RotateNone) return RotateAuto;
    return rotation;
}

// A write that failed for want of room is the disk's, not the file's.
FailureKind WriteFailureKind(int error) {
    if (error == ENOSPC || error == EDQUOT) return FailureKind::DiskFull;
    return error == EFBIG ? FailureKind::FileTooLarge : FailureKind::WriteFailed;
}

FailureKind KindOfDecodeFault(DecodeFault fault) {
    switch (fault) {
        case DecodeFault::Stopped:
            return FailureKind::Stopped;
        case DecodeFault::OutOfMemory:
            return FailureKind::OutOfMemory;
        case DecodeFault::TooManyScans:
            return FailureKind::TooManyScans;
        case DecodeFault::NotJpeg:
            return FailureKind::NotJpeg;
        case DecodeFault::TooLarge:
            return FailureKind::TooLarge;
        case DecodeFault::Unsupported:
            return FailureKind::Unsupported;
        case DecodeFault::CannotRead:
            return FailureKind::CannotOpen;
        case DecodeFault::NotRegularFile:
            return FailureKind::NotRegularFile;
        case DecodeFault::Damaged:
        case DecodeFault::None:
            break;
    }
    return FailureKind::Damaged;
}

}  // namespace

bool ResizeTarget(int width, int height, unsigned sizeLimit, int& newWidth, int& newHeight) {
    // 64-bit arithmetic: a large size limit must not wrap the products.
    const long long limit = static_cast<int32_t>(sizeLimit);
    long long w = limit;
    long long h = limit;
    if (width > height)
        h = limit * height / width;
    else
        w = limit * width / height;
    if (w > INT_MAX || h > INT_MAX) return false;
    newWidth = static_cast<int>(w);
    newHeight = static_cast<int>(h);
    return true;
}

namespace {

bool IsLater(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The result's first two bytes are SOI and its last two EOI: what every
// result of ours is, and what a cut or replaced file is not.
bool IsWholeJpeg(int fd, off_t size) {
    unsigned char start[2] = {};
    unsigned char end[2] = {};
    return size >= 4 && pread(fd, start, 2, 0) == 2 && pread(fd, end, 2, size - 2) == 2 &&
           start[0] == 0xFF && start[1] == 0xD8 && end[0] == 0xFF && end[1] == 0xD9;
}

// A result of ours for a source of this time: a regular file (not a link)
// that is whole, stamped with the source's time in whole seconds, and made
// no earlier than the source last changed.
bool IsStampedResult(const std::string& destPath, long long sourceTime,
                     const timespec& sourceChanged) {
    struct stat dest;
    const UniqueFd fd(
        open(destPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd && fstat(fd.Get(), &dest) == 0 && S_ISREG(dest.st_mode) &&
           dest.st_mtime == sourceTime && !IsLater(sourceChanged, dest.st_ctim) &&
           IsWholeJpeg(fd.Get(), dest.st_size);
}

}  // namespace

bool ResultIsCurrent(const std::string& sourcePath, const std::string& destPath) {
    struct stat source;
    return stat(sourcePath.c_str(), &source) == 0 &&
           IsStampedResult(destPath, static_cast<long long>(source.st_mtime), source.st_ctim);
}

bool ResultOfObjectIsCurrent(long long objectModified, const std::string& destPath) {
    // An object is changed only by writing it again, which moves its time.
    return objectModified >= 0 &&
           IsStampedResult(destPath, objectModified, {static_cast<time_t>(objectModified), 0});
}

bool ResamplesPicture(const BatchSettings& settings, int width, int height) {
    if (!settings.m_bResize) return false;
    if (!settings.m_bNoEnlarge) return true;
    // Compared as unsigned numbers: a limit beyond any int enlarges nothing.
    const long long longer = std::max(width, height);
    return longer > static_cast<long long>(settings.m_nSizeLimit);
}

CFileJob::CFileJob(const BatchSettings& settings, int rotation, std::string sourcePath,
                   std::string destPath)
    : m_settings(settings),
      m_rotation(EffectiveRotation(settings, rotation)),
      m_sourcePath(std::move(sourcePath)),
      m_destPath(std::move(destPath)) {}

CFileJob::~CFileJob() = default;

bool CFileJob::Fail(FailureKind kind, std::string reason) {
    m_kind = kind;
    m_reason = std::move(reason);
    return false;
}

void CFileJob::Prepare() {
    const std::lock_guard<std::mutex> lock(m_prepareMutex);
    if (m_prepared) return;
    m_prepared = true;
    if (m_skipExisting && FindsCurrentResult()) {
        m_foundCurrent = true;
        return;
    }
    if (!m_settings.m_objectSource) return;
    m_objectFetched = OpenObjectSource();
    m_objectFailed = !m_objectFetched;
}

void CFileJob::PrepareAhead() {
    if (m_jobState && m_jobState->load() == JobState::StopRequested) return;
    Prepare();
}

bool CFileJob::Run(CJobBudget* budget) {
    const auto start = std::chrono::steady_clock::now();
    Prepare();
    if (m_foundCurrent) {
        m_succeeded = true;
    } else {
        // The result is stamped under its staging name (WriteResult); a failed
        // retry still stamps whatever the destination now is.
        m_succeeded = Process(budget);
        if (!m_succeeded && m_retry && m_sourceTimeKnown) StampDestination();
    }
    if (m_succeeded) m_kind = FailureKind::None;
    m_facts.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    return m_succeeded;
}

bool CFileJob::FindsCurrentResult() {
    if (m_settings.m_resultSink) return ObjectResultIsCurrent();
    if (m_settings.m_objectSource) return LocalResultOfObjectIsCurrent();
    if (!ResultIsCurrent(m_sourcePath, m_destPath)) return false;
    m_facts.skipped = true;
    m_facts.sourceBytes = static_cast<uint64_t>(QueryFileSize(m_sourcePath));
    m_facts.resultBytes = static_cast<uint64_t>(QueryFileSize(m_destPath));
    return true;
}

// Through the result folder's descriptor, never following a link; without
// a usable result folder, nothing.
void CFileJob::StampDestination() {
    if (!m_destFolderGiven) {
        SetFileTime(m_destPath, m_sourceTime);
        return;
    }
    if (m_destFolderFd < 0) return;
    const size_t slash = m_destPath.rfind('/');
    const std::string name = slash == std::string::npos ? m_destPath : m_destPath.substr(slash + 1);
    struct stat st;
    if (fstatat(m_destFolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return;
    const timespec times[2] = {{static_cast<time_t>(m_sourceTime), 0},
                               {static_cast<time_t>(m_sourceTime), 0}};
    utimensat(m_destFolderFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool CFileJob::Process(CJobBudget* budget) {
    // The source's time is read (from the opened source, before anything is
    // written: in place, the result replaces the source) by Decode.
    const bool done = Compose(budget) && (m_sourceLeftAsIs || WriteResult());
    ReleaseBuffers();
    return done;
}

bool CFileJob::Compose(CJobBudget* budget) {
    m_facts.lossless = m_settings.m_bLossless;
    if (m_settings.m_bLossless) return Decode(budget) && LosslessStage();
    return Decode(budget) &&
           (!ResamplesPicture(m_settings, m_raster.width, m_raster.height) || ResizeStage()) &&
           (m_rotation <= 0 || RotationStage()) && BuildResult();
}

bool CFileJob::ComposeInMemory(CJobBudget* budget, std::vector<unsigned char>& result,
                               std::vector<unsigned char>* sourceBytes) {
    m_keepSourceRead = sourceBytes != nullptr;
    const bool done = Compose(budget);
    if (done) result = m_resultIsSource ? std::move(m_source) : std::move(m_result);
    // The source up to its EOI: what the job read of it, and the rest within
    // the budget; never for a file the budget refuses.
    if (sourceBytes && m_sourceFd && m_kind != FailureKind::TooLarge) {
        if (done && m_resultIsSource) {
            fastdecode::ImageEndFinder finder;
            const bool found = finder.Look(result.data(), result.size()) ==
                               fastdecode::ImageEndFinder::State::Found;
            sourceBytes->assign(
                result.begin(),
                result.begin() + static_cast<long>(found ? finder.End() : result.size()));
        } else {
            *sourceBytes = std::move(m_sourceRead);
            if (!fastdecode::ReadSourceBytes(m_sourceFd.Get(), true,
                                             m_decodeBudget ? m_decodeBudget : UINT64_MAX,
                                             *sourceBytes))
                sourceBytes->clear();
        }
    }
    ReleaseBuffers();
    return done;
}

namespace {

const char* SwappedForLinkReason() {
    return Tr("폴더 목록을 읽은 뒤에 심볼릭 링크로 바뀌어서 그대로 두었습니다");
}

const char* SwappedReason() {
    return Tr("폴더 목록을 읽은 뒤에 다른 파일로 바뀌어서 그대로 두었습니다");
}

}  // namespace

// The entry the walk listed, from the listed folder's descriptor: never
// through a link that was not listed, and only the very file (device and
// inode) that was listed; a listed link once more under root's owner rule.
bool CFileJob::OpenSource() {
    if (m_settings.m_objectSource) {
        // Fetched by Prepare (perhaps ahead, on another thread), once.
        if (m_objectFetched || m_objectFailed) {
            m_objectFetched = false;
            return !std::exchange(m_objectFailed, false);
        }
        return OpenObjectSource();
    }
    RegularFd source;
    if (!m_listedGiven) {
        source = OpenRegularAt(AT_FDCWD, m_sourcePath, false);
    } else {
        if (m_listed.folderFd < 0) return Fail(FailureKind::CannotOpen, ErrnoText(EBADF));
        struct stat link {};
        if (m_listed.isSymlink &&
            (fstatat(m_listed.folderFd, m_listed.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
             !S_ISLNK(link.st_mode)))
            return Fail(FailureKind::WalkProblem, SwappedReason());
        source = OpenRegularAt(m_listed.folderFd, m_listed.name, !m_listed.isSymlink);
        if (!source && source.error == ELOOP && !m_listed.isSymlink)
            return Fail(FailureKind::WalkProblem, SwappedForLinkReason());
        // A link to nothing when it was listed has no identity to compare:
        // only the owner rule stands then.
        if (source && m_listed.identityKnown &&
            (source.status.st_dev != m_listed.id.dev || source.status.st_ino != m_listed.id.ino))
            return Fail(FailureKind::WalkProblem, SwappedReason());
        if (source && m_listed.isSymlink && m_listed.sameOwnerLink &&
            source.status.st_uid != link.st_uid)
            return Fail(FailureKind::WalkProblem,
                        Tr("링크와 대상의 소유자가 달라서 그대로 두었습니다"));
    }
    if (!source)
        return Fail(source.notRegular ? FailureKind::NotRegularFile : FailureKind::CannotOpen,
                    source.reason);
    m_sourceFd = std::move(source.fd);
    m_sourceStatus = source.status;
    m_facts.sourceBytes = static_cast<uint64_t>(m_sourceStatus.st_size);
    m_sourceKnown = true;
    m_sourceDev = m_sourceStatus.st_dev;
    m_sourceIno = m_sourceStatus.st_ino;
    m_sourceTime = static_cast<long long>(m_sourceStatus.st_mtime);
    m_sourceTimeKnown = true;
    return true;
}

bool CFileJob::Decode(CJobBudget* budget) {
    std::string reason;
    if (!OpenSource()) return false;
    // The header segments first, then libjpeg's header, both from the
    // source's first bytes read into memory once; the decoder goes on from
    // the descriptor after them.
    SegmentScan scan;
    if (!ReadHeaderBytes(scan)) return false;
    if (!ReadMetadata(scan)) {
        return Fail(FailureKind::TooMuchMetadata, Tr("메타데이터가 너무 많습니다"));
    }
    // The one set of decode options of the file: its pictures behind the
    // first are decoded under them too (AppendedStage).
    m_decodeOptions.acceptDamaged = m_settings.m_bAcceptDamaged;
    m_decodeOptions.jobState = m_jobState;
    // The library's own buffers stay within the run's budget as well.
    if (budget) m_decodeOptions.memoryBudget = m_decodeBudget = budget->Total();
    auto decoder = std::make_unique<CJpegDecoder>(m_decodeOptions);
    if (!decoder->Open(m_sourceFd.Get(), m_sourceRead.data(), m_sourceRead.size(), reason))
        return DecodeFailed(*decoder, reason);
    m_facts.decodedWidth = decoder->Header().width;
    m_facts.decodedHeight = decoder->Header().height;

    if (budget) {
        const JpegHeader& header = decoder->Header();
        int outWidth = header.width;
        int outHeight = header.height;
        if (ResamplesPicture(m_settings, header.width, header.height) &&
            !ResizeTarget(header.width, header.height, m_settings.m_nSizeLimit, outWidth,
                          outHeight))
            return Fail(FailureKind::Other, Tr("크기 제한이 너무 큽니다"));
        const uint64_t fixed =
            m_settings.m_bLossless
                ? EstimateLosslessJobBytes(header, m_facts.sourceBytes)
                : EstimateJobBytes(header, static_cast<uint64_t>(outWidth),
                                   static_cast<uint64_t>(outHeight), m_facts.sourceBytes);
        const uint64_t search =
            TargetSearchBytes(m_settings.m_target, static_cast<uint64_t>(outWidth),
                              static_cast<uint64_t>(outHeight), header.components);
        const size_t need = fixed > UINT64_MAX - search ? UINT64_MAX : fixed + search;
        // Refused before its pixels (or a resize target) are allocated: Linux
        // overcommits, so a returned allocation would prove nothing.
        if (budget->ExceedsWhole(need)) return Fail(FailureKind::TooLarge, TooLargeReason());
        m_lease = budget->Acquire(need);
        m_leaseBytes = need;
    }
    // The rest of the source's bytes are read into memory only where they
    // are needed: whole for the pictures behind the first, up to EOI for the
    // fast decoder (never the data after it), within the budget; the decode
    // then works on them (so does a lossless re-coding, whose fast path
    // reads the coefficients from memory). Otherwise libjpeg reads on from
    // the descriptor as it goes (holding the file would add it to the peak).
    if (m_mpfListed || m_settings.m_bLossless || decoder->OffersFastPath()) {
        std::vector<unsigned char> bytes = m_sourceRead;  // the header stays the decoder's
        if (fastdecode::ReadSourceBytes(m_sourceFd.Get(), !m_mpfListed,
                                        m_decodeBudget ? m_decodeBudget : UINT64_MAX, bytes)) {
            decoder.reset();
            m_sourceRead = std::move(bytes);
            if (m_mpfListed) FindAppended();
            decoder = std::make_unique<CJpegDecoder>(m_decodeOptions);
            if (!decoder->Open(m_sourceRead.data(), m_sourceRead.size(), reason))
                return DecodeFailed(*decoder, reason);
        } else if (m_mpfListed) {
            m_appendedProblem = Tr("원본 파일을 읽을 수 없습니다");
        }
    }
    if (m_settings.m_metadata != MetadataPolicy::None) FindTrailingData();
    if (m_settings.m_bLossless) return ReadCoefficients(*decoder);
    m_raster = decoder->Decode(reason);
    if (m_raster.pixels.empty()) return DecodeFailed(*decoder, reason);
    m_change.fromWidth = m_change.toWidth = m_raster.width;
    m_change.fromHeight = m_change.toHeight = m_raster.height;
    return true;
}

bool CFileJob::DecodeFailed(const CJpegDecoder& decoder, std::string reason) {
    m_stopped = decoder.Stopped();
    return Fail(KindOfDecodeFault(decoder.Fault()), std::move(reason));
}

// The header segments of the source (read up to its first scan): what the
// result carries, whether the source holds what the result must not, the
// pictures behind the first one, and the Exif Orientation of its first Exif
// block (which need not be the first APP1). False when the header holds more
// than the scan reads (ScanSegments' limits) and the policy carries
// anything: a result must not silently leave out what lies beyond.
bool CFileJob::ReadMetadata(const SegmentScan& scan) {
    if (scan.end == SegmentScanEnd::TooLarge && m_settings.m_metadata != MetadataPolicy::None)
        return false;
    if (const JpegSegment* exif = FirstExifSegment(scan.segments))
        m_exifOrientation =
            ReadExifOrientation(exif->payload.data(), static_cast<int>(exif->payload.size()));
    CarryOptions carry;
    carry.policy = m_settings.m_metadata;
    carry.stripIcc = m_settings.m_bStripIcc;
    carry.noGps = m_settings.m_bNoGps;
    CarriedSegments carried = ChooseCarried(scan.segments, carry);
    m_carried = std::move(carried.segments);
    m_leavesOutSource = carried.leavesOutSource;

    // Pictures behind the first one and a motion photo's video travel with
    // it, except with none.
    if (m_settings.m_metadata == MetadataPolicy::None) return true;
    std::copy_if(
        scan.segments.begin(), scan.segments.end(), std::back_inserter(m_appendedXmp),
        [](const JpegSegment& s) { return s.marker == kApp1 && DescribesAppendedData(s.payload); });
    m_mpfListed = std::any_of(scan.segments.begin(), scan.segments.end(), IsMpfSegment);
    if (m_settings.m_metadata == MetadataPolicy::Exif && (m_mpfListed || !m_appendedXmp.empty()))
        m_gainMapCandidate = GainMapDescription(scan.segments, carry);
    return true;
}

// The source's first bytes into m_sourceRead, up to its first scan (or its
// end), and the segments they hold: a megabyte takes most headers at once.
bool CFileJob::ReadHeaderBytes(SegmentScan& scan) {
    constexpr uint64_t kFirstRead = uint64_t{1} << 20;
    const uint64_t size = m_facts.sourceBytes;
    uint64_t want = std::min(size, kFirstRead);
    for (;;) {
        errno = 0;
        if (!fastdecode::ReadFileUpTo(m_sourceFd.Get(), want, m_sourceRead))
            return Fail(FailureKind::CannotOpen, ErrnoText(errno != 0 ? errno : ENOMEM));
        scan = ScanSegments(m_sourceRead.data(), m_sourceRead.size());
        if (scan.end != SegmentScanEnd::Cut || m_sourceRead.size() < want || want >= size)
            return true;
        want = std::min(size, want * 2);
    }
}

// The pictures behind the first that the MPF index lists, in the source
// read whole.
void CFileJob::FindAppended() {
    const AppendedPictures appended =
        FindAppendedPictures(m_sourceRead.data(), m_sourceRead.size());
    if (appended.state == AppendedPictures::State::Malformed) m_appendedProblem = appended.reason;
    std::vector<JpegSegment> candidate = std::move(m_gainMapCandidate);
    if (appended.state != AppendedPictures::State::Listed) return;
    for (const auto& [offset, size] : appended.pictures)
        m_appendedSource.emplace_back(static_cast<size_t>(offset), static_cast<size_t>(size));
    m_mpfIndex = appended.index;
    m_gainMapDescription = std::move(candidate);
}

// What lies behind the first picture and the pictures its index lists: a
// video the XMP packet describes is read to be carried (within the
// budget, and at most kMaxAppendedBytes); zeros are padding, left out;
// anything else is a problem that keeps an in-place source as it is.
void CFileJob::FindTrailingData() {
    // Listed pictures that cannot be placed leave nothing behind them to judge.
    if (!m_appendedProblem.empty()) return;
    const int source = m_sourceFd.Get();
    uint64_t covered = FindImageEnd(source);
    if (covered == 0) return;  // no whole picture: as damaged files always were
    for (const auto& [offset, size] : m_appendedSource)
        covered = std::max<uint64_t>(covered, offset + size);
    const uint64_t size = m_facts.sourceBytes;
    if (covered >= size) return;
    const TrailingData trailing =
        DescribeTrailingData(m_appendedXmp, m_appendedSource.size(), size - covered);
    if (trailing.state == TrailingData::State::Undescribed) {
        if (!IsZeroPadding(source, covered)) m_trailerProblem = trailing.reason;
        return;
    }
    if (trailing.state != TrailingData::State::Described) return;
    if (size - covered > kMaxAppendedBytes) {
        m_trailerProblem = Tr("뒤에 붙은 데이터가 너무 큽니다");
        return;
    }
    if (!ReadFileRange(source, covered, size - covered, m_trailer)) {
        m_trailerProblem = Tr("원본 파일을 읽을 수 없습니다");
        return;
    }
    m_trailerLengths = trailing.lengths;
    m_microVideo = trailing.microVideo;
    if (m_gainMapDescription.empty()) m_gainMapDescription = std::move(m_gainMapCandidate);
}

// keep-smaller: the source's bytes, all of them, from the descriptor the
// picture was decoded from (what was read already is not read again).
bool CFileJob::KeepSourceBytes() {
    struct stat now {};
    if (fstat(m_sourceFd.Get(), &now) != 0) return Fail(FailureKind::CannotOpen, ErrnoText(errno));
    if (now.st_size != m_sourceStatus.st_size)
        return Fail(FailureKind::Other, Tr("원본 파일이 처리하는 동안 바뀌었습니다"));
    m_source = std::move(m_sourceRead);
    errno = 0;
    if (!fastdecode::ReadRestOfFile(m_sourceFd.Get(), m_facts.sourceBytes, m_source))
        return errno != 0 ? Fail(FailureKind::CannotOpen, ErrnoText(errno))
                          : Fail(FailureKind::Other, Tr("원본 파일이 처리하는 동안 바뀌었습니다"));
    return true;
}

bool CFileJob::ResizeStage() {
    int newWidth = 0;
    int newHeight = 0;
    if (!ResizeTarget(m_raster.width, m_raster.height, m_settings.m_nSizeLimit, newWidth,
                      newHeight))
        return Fail(FailureKind::Other, Tr("크기 제한이 너무 큽니다"));
    std::string reason;
    m_raster = ResizeRaster(std::move(m_raster), newWidth, newHeight, reason);
    if (m_raster.pixels.empty()) return Fail(FailureKind::OutOfMemory, reason);
    m_change.resized = true;
    m_change.toWidth = newWidth;
    m_change.toHeight = newHeight;
    return true;
}

bool CFileJob::RotationStage() {
    const UprightTransform move = MoveForRotation(m_rotation, m_exifOrientation);
    // Auto on a picture that is upright already, or has no (valid) tag: shown
    // as stored, so left as it is, as if no rotation had been asked for.
    if (move.move == UprightMove::None) return true;
    std::string reason;
    m_raster = TurnRaster(std::move(m_raster), move, reason);
    if (m_raster.pixels.empty()) return Fail(FailureKind::OutOfMemory, reason);
    m_turned = true;
    m_change.move = move;
    m_change.resetOrientation = m_rotation == RotateAuto;
    return true;
}

// The pictures behind the first, as the result carries them. A picture that
// cannot be carried leaves them all out, with a note; false only for a stop.
bool CFileJob::AppendedStage(std::vector<std::vector<unsigned char>>& pictures, int quality,
                             bool keepSources) {
    if (m_appendedSource.empty()) return true;
    AppendedOptions options;
    options.quality = quality;
    options.decode = m_decodeOptions;
    options.maxJobBytes = m_leaseBytes;
    options.carry.stripIcc = m_settings.m_bStripIcc;
    options.carry.noGps = m_settings.m_bNoGps;
    options.lossless = m_settings.m_bLossless;
    options.progressive = m_settings.m_bProgressive;
    options.trim = m_settings.m_bTrim;
    std::vector<std::span<const unsigned char>> sources;
    for (const auto& [offset, size] : m_appendedSource)
        sources.emplace_back(m_sourceRead.data() + offset, size);
    std::string reason;
    bool stopped = false;
    const bool done = RedoAppendedPictures(sources, m_change, options, pictures, reason, stopped);
    if (!keepSources) std::vector<std::pair<size_t, size_t>>().swap(m_appendedSource);
    if (stopped) {
        m_stopped = true;
        return Fail(FailureKind::Stopped, reason);
    }
    if (!done) m_appendedProblem = reason;
    return true;
}

// m_result: SOI, the carried segments, the fresh encoding; with pictures
// behind it also the gain-map description (exif), the container lengths and
// the MPF index rebuilt for where the pictures now stand, then the pictures.
bool CFileJob::ComposeResult(std::vector<std::vector<unsigned char>>& pictures,
                             std::string& reason) {
    // A copy: a search composes each probe as the final result.
    std::vector<JpegSegment> segments = m_carried;
    std::vector<JpegSegment> plain;  // the carried segments alone
    // Nothing behind the first picture, and nothing that describes it.
    auto leaveOut = [&](const char* why) {
        m_appendedProblem = why;
        pictures.clear();
        std::vector<unsigned char>().swap(m_trailer);
        segments = plain;
    };
    if (!pictures.empty() || !m_trailer.empty()) {
        plain = segments;
        for (const JpegSegment& segment : m_gainMapDescription)
            if (std::find(segments.begin(), segments.end(), segment) == segments.end())
                segments.push_back(segment);
        std::vector<uint64_t> lengths;
        for (const std::vector<unsigned char>& picture : pictures)
            lengths.push_back(picture.size());
        lengths.insert(lengths.end(), m_trailerLengths.begin(), m_trailerLengths.end());
        bool rewritten = true;
        for (JpegSegment& segment : segments) {
            if (segment.marker != kApp1 || !DescribesAppendedData(segment.payload)) continue;
            if (HasContainerDirectory(segment.payload))
                rewritten = SetContainerItemLengths(segment.payload, lengths) && rewritten;
            if (m_microVideo && !m_trailer.empty())
                rewritten = SetMicroVideoOffset(segment.payload, m_trailer.size()) && rewritten;
        }
        // A packet too full for the new lengths would contradict the index.
        if (!rewritten) leaveOut(Tr("XMP 컨테이너의 길이를 고쳐 쓸 수 없습니다"));
    }
    if (!pictures.empty()) {
        // The index goes last among the carried segments: the first picture
        // is then SOI, the segments and the encoding after its SOI.
        size_t tiffStart = 2;
        for (const JpegSegment& segment : segments)
            tiffStart += kSegmentHeader + segment.payload.size();
        const size_t firstSize =
            tiffStart + kSegmentHeader + m_mpfIndex.payload.size() + m_encoded.size() - 2;
        tiffStart += kSegmentHeader + kMpfSignatureSize;
        std::vector<MpfEntry> places(1 + pictures.size());
        places[0].size = static_cast<uint32_t>(firstSize);
        size_t at = firstSize;
        bool fits = firstSize <= UINT32_MAX;
        for (size_t i = 0; i < pictures.size(); ++i) {
            places[i + 1].size = static_cast<uint32_t>(pictures[i].size());
            places[i + 1].offset = static_cast<uint32_t>(at - tiffStart);
            fits = fits && pictures[i].size() <= UINT32_MAX && at - tiffStart <= UINT32_MAX;
            at += pictures[i].size();
        }
        JpegSegment index = m_mpfIndex;
        if (fits && RewriteMpfEntries(index.payload.data(), index.payload.size(), places))
            segments.push_back(std::move(index));
        else
            leaveOut(Tr("다중 그림 색인을 다시 만들 수 없습니다"));
    }
    if (!ComposeWithSegments(m_encoded.data(), m_encoded.size(), segments, m_result, reason))
        return Fail(FailureKind::Other, Tr("새로 압축한 결과에 JPEG 구조가 없습니다"));
    for (const std::vector<unsigned char>& picture : pictures)
        m_result.insert(m_result.end(), picture.begin(), picture.end());
    m_result.insert(m_result.end(), m_trailer.begin(), m_trailer.end());
    std::vector<unsigned char>().swap(m_trailer);
    return true;
}

// The carried first APP1 segment as the result carries it: its Orientation
// set to upright when the pixels were made so, its dimension tags patched to
// what is encoded.
void CFileJob::PatchCarriedExif(int width, int height) {
    JpegSegment* exif = FirstExifSegment(m_carried);
    if (!exif) return;
    const int length = static_cast<int>(exif->payload.size());
    if (m_rotation == RotateAuto && m_turned) ResetExifOrientation(exif->payload.data(), length);
    PatchExifDimensions(exif->payload.data(), length, width, height);
}

bool CFileJob::BuildResult() {
    std::string reason;
    const int width = m_raster.width;
    const int height = m_raster.height;
    int appendedQuality = static_cast<int>(m_settings.m_nQuality);
    if (m_settings.m_target.Searches()) {
        if (!SearchStage(width, height)) return false;
        appendedQuality = m_facts.quality;
        if (m_settings.m_bProgressive && !RecodeAsProgressive(m_encoded, reason))
            return Fail(FailureKind::Other, reason);
    } else {
        if (!EncodeRaster(std::exchange(m_raster, Raster{}),
                          static_cast<int>(m_settings.m_nQuality), EncodingOptions(),
                          m_settings.m_bProgressive, m_encoded, reason))
            return Fail(FailureKind::Other, reason);
    }
    return FinishResult(width, height, appendedQuality);
}

// The fresh encoding (m_encoded, width x height) with what the result
// carries, the pictures behind the first made at appendedQuality, then the
// keep-smaller choice.
bool CFileJob::FinishResult(int width, int height, int appendedQuality) {
    std::string reason;
    std::vector<std::vector<unsigned char>> pictures;
    if (!AppendedStage(pictures, appendedQuality)) return false;
    PatchCarriedExif(width, height);

    // The carried segments lead the result, the source's first APP1 segment
    // first. The Exif block among them (the first APP1, or the one behind an
    // XMP packet) was patched by PatchCarriedExif.
    if (!m_carried.empty() || !pictures.empty() || !m_trailer.empty()) {
        if (!ComposeResult(pictures, reason)) return false;
        std::vector<unsigned char>().swap(m_encoded);
        std::vector<JpegSegment>().swap(m_carried);
    } else {
        if (m_encoded.size() < kMinimumResult)
            return Fail(FailureKind::Other, Tr("새로 압축한 결과가 비어 있습니다"));
        m_result = std::move(m_encoded);
    }

    // Keep the source's bytes when a plain re-encode would not be at least
    // m_nMinSaving per cent smaller (0: would only grow the file), so a
    // rerun loses no quality for nothing; never when the result is to leave
    // out something of the source that it must not carry (metadata under
    // none, a profile, a GPS position).
    // In place, what the result cannot carry behind its picture would be lost
    // for good: the source is left as it is then, with a note.
    const bool plain = !m_change.resized && !m_turned;
    const bool savesTooLittle = uint64_t{m_result.size()} * 100 >
                                uint64_t{m_facts.sourceBytes} * (100 - m_settings.m_nMinSaving);
    const std::string& lost = !m_appendedProblem.empty() ? m_appendedProblem : m_trailerProblem;
    const bool keepInPlace = !lost.empty() && ReplacesSource();
    const std::string keptNote = FormatText(
        Tr("뒤에 붙은 데이터를 옮길 수 없어 파일을 그대로 두었습니다: %s"), lost.c_str());
    // Its bytes must not stand in for a result that leaves something out.
    if (keepInPlace && m_leavesOutSource) return Fail(FailureKind::Other, keptNote);
    m_resultIsSource = keepInPlace || (plain && !m_leavesOutSource && savesTooLittle);
    // In place the source is its own result: it is left untouched, not
    // read and written again.
    m_sourceLeftAsIs = keepInPlace;
    if (m_sourceLeftAsIs) {
        std::vector<unsigned char>().swap(m_result);
        m_facts.resultBytes = m_facts.sourceBytes;
    } else if (m_resultIsSource) {
        if (!KeepSourceBytes()) return false;
        std::vector<unsigned char>().swap(m_result);
    } else if (!m_keepSourceRead) {
        std::vector<unsigned char>().swap(m_sourceRead);
    }
    if (keepInPlace) {
        m_note = m_note.empty() ? keptNote : m_note + "; " + keptNote;
    } else if (!m_resultIsSource && !m_appendedProblem.empty()) {
        const std::string note =
            FormatText(Tr("뒤에 붙은 그림을 옮기지 않았습니다: %s"), m_appendedProblem.c_str());
        m_note = m_note.empty() ? note : m_note + "; " + note;
    }
    if (!m_targetMiss.empty())
        m_note = m_note.empty() ? m_targetMiss : m_note + "; " + m_targetMiss;
    m_facts.keptSource = m_resultIsSource;
    m_facts.finalWidth = m_resultIsSource ? m_facts.decodedWidth : width;
    m_facts.finalHeight = m_resultIsSource ? m_facts.decodedHeight : height;
    return true;
}

EncodeOptions CFileJob::EncodingOptions() const {
    EncodeOptions options;
    options.subsampling = m_settings.m_subsampling;
    return options;
}

// The quality the target asks for, found by SearchQuality: the chosen
// encoding in m_encoded and its quality in the facts (FinishResult makes the
// pictures behind the first at it too: a result at quality q is the one
// --quality q makes), the raster dropped.
bool CFileJob::SearchStage(int width, int height) {
    const QualityTarget& target = m_settings.m_target;
    // Patched as FinishResult patches it (the same values again), so that a
    // probe's composition is the final one's.
    PatchCarriedExif(width, height);
    // A probe's whole result, composed as the final one will be.
    const auto resultSize = [&](const std::vector<unsigned char>& encoding,
                                int quality) -> uint64_t {
        std::string ignored;
        m_encoded = encoding;
        if (m_settings.m_bProgressive && !RecodeAsProgressive(m_encoded, ignored))
            return UINT64_MAX;
        if (m_carried.empty() && m_appendedSource.empty() && m_trailer.empty()) {
            const uint64_t plain = m_encoded.size();
            std::vector<unsigned char>().swap(m_encoded);
            return plain;
        }
        std::vector<std::vector<unsigned char>> probed;
        if (!AppendedStage(probed, quality, true)) return UINT64_MAX;  // stopped
        // Composing hands the trailer over to the result: kept for the next.
        const std::vector<unsigned char> trailer = m_trailer;
        const uint64_t size = ComposeResult(probed, ignored) ? m_result.size() : UINT64_MAX;
        m_trailer = trailer;
        std::vector<unsigned char>().swap(m_result);
        std::vector<unsigned char>().swap(m_encoded);
        return size;
    };
    const std::string readProblem = m_appendedProblem;  // from the header, before any probe
    TargetOutcome outcome;
    std::string reason;
    const bool done =
        EncodeToTarget(m_raster, target, EncodingOptions(), resultSize, m_encoded, outcome, reason);
    m_raster = Raster{};
    if (m_stopped) return false;
    if (!done) return Fail(FailureKind::Other, reason);
    m_appendedProblem = readProblem;  // the probes' own come again with the final pictures
    m_facts.quality = outcome.choice.quality;
    m_facts.probes = outcome.choice.probes;
    m_facts.ssim = outcome.ssim;
    m_facts.targetMissed = !outcome.choice.met;
    if (outcome.choice.met) return true;
    if (target.goal == QualityGoal::MaxSize)
        m_targetMiss =
            FormatText(Tr("가장 낮은 품질 %d로도 %llu바이트에 들지 않습니다: %llu바이트"),
                       outcome.choice.quality, static_cast<unsigned long long>(target.maxBytes),
                       static_cast<unsigned long long>(outcome.resultBytes));
    else
        m_targetMiss = FormatText(Tr("가장 높은 품질 %d로도 SSIM %.4f에 이르지 못합니다: %.4f"),
                                  outcome.choice.quality, target.minSsim, outcome.ssim);
    return true;
}

// What the destination's name holds now, never through a link.
bool CFileJob::StatDestination(struct stat& st) const {
    const size_t slash = m_destPath.rfind('/');
    const std::string name = slash == std::string::npos ? m_destPath : m_destPath.substr(slash + 1);
    return m_destFolderFd >= 0
               ? fstatat(m_destFolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
               : lstat(m_destPath.c_str(), &st) == 0;
}

bool CFileJob::ReplacesSource() const {
    struct stat st;
    return m_mayReplaceSource && m_sourceKnown && StatDestination(st) && st.st_dev == m_sourceDev &&
           st.st_ino == m_sourceIno;
}

bool CFileJob::WriteResult() {
    if (m_settings.m_resultSink) return PutResult();
    const std::vector<unsigned char>& bytes = m_resultIsSource ? m_source : m_result;
    // The permission bits of the source that was read, not of what its path
    // names now.
    const mode_t permissions = m_sourceFd ? m_sourceStatus.st_mode : 0644;
    const size_t slash = m_destPath.rfind('/');
    const std::string destName =
        slash == std::string::npos ? m_destPath : m_destPath.substr(slash + 1);
    if (m_destFolderGiven && m_destFolderFd < 0)
        return Fail(FailureKind::FolderProblem, m_folderProblem.empty()
                                                    ? std::string(Tr("결과 폴더를 열 수 없음"))
                                                    : m_folderProblem);
    struct stat replaced;
    const bool replaces = StatDestination(replaced);
    const bool replacesSource = replaces && m_sourceKnown && replaced.st_dev == m_sourceDev &&
                                replaced.st_ino == m_sourceIno;
    // Only an in-place run may overwrite its source.
    if (replacesSource && !m_mayReplaceSource)
        return Fail(FailureKind::FolderProblem,
                    Tr("결과 파일이 원본 파일 자체라서 쓰지 않았습니다"));
    // Removed by its destructor unless committed, and by a second stop
    // signal while it exists.
    CStagingFile staging;
    const bool created = m_destFolderFd >= 0
                             ? staging.CreateIn(m_destFolderFd, m_destPath.substr(0, slash + 1),
                                                destName, permissions)
                             : staging.Create(m_destPath, permissions);
    if (!created)
        return m_folderProblem.empty()
                   ? Fail(WriteFailureKind(staging.ErrorNumber()), staging.Error())
                   : Fail(FailureKind::FolderProblem, m_folderProblem);
    // In place, the result keeps the owner and group of the file it replaces
    // (its own source), where we may; anywhere else it is the running user's.
    if (replacesSource && S_ISREG(replaced.st_mode))
        staging.KeepOwner(replaced.st_uid, replaced.st_gid);
    if (!bytes.empty() &&
        std::fwrite(bytes.data(), 1, bytes.size(), staging.Stream()) != bytes.size())
        return Fail(WriteFailureKind(errno),
                    std::string(Tr("쓸 수 없음")) + ": " + ErrnoText(errno));
    if (staging.Size() != static_cast<long long>(bytes.size()))
        return Fail(WriteFailureKind(errno),
                    std::string(Tr("쓸 수 없음")) + ": " + ErrnoText(errno));
    // Stamped under the staging name, so the final name never shows a result
    // with another time: a run killed at any point leaves each result either
    // complete and stamped or absent, which is what skip-existing relies on.
    if (!m_sourceTimeKnown)
        return Fail(FailureKind::CannotOpen, Tr("원본 파일의 수정 시각을 읽을 수 없습니다"));
    if (!staging.StampTime(m_sourceTime))
        return Fail(WriteFailureKind(staging.ErrorNumber()), staging.Error());
    // fsync, rename, fsync of the folder: the destination never holds a
    // half-written result, not even after a crash.
    if (!staging.Commit()) return Fail(WriteFailureKind(staging.ErrorNumber()), staging.Error());
    m_facts.resultBytes = bytes.size();
    return true;
}

void CFileJob::ReleaseBuffers() {
    // Moved out rather than assigned {}, which would keep their capacity.
    std::vector<unsigned char>().swap(m_source);
    std::vector<JpegSegment>().swap(m_carried);
    std::vector<std::pair<size_t, size_t>>().swap(m_appendedSource);
    std::vector<JpegSegment>().swap(m_gainMapDescription);
    std::vector<JpegSegment>().swap(m_gainMapCandidate);
    std::vector<JpegSegment>().swap(m_appendedXmp);
    std::vector<unsigned char>().swap(m_trailer);
    std::vector<unsigned char>().swap(m_sourceRead);
    m_sourceFd.Reset();
    m_raster = Raster{};
    m_coefficients = lossless::CoefficientPicture{};
    std::vector<unsigned char>().swap(m_encoded);
    std::vector<unsigned char>().swap(m_result);
    m_lease.Release();  // only once every buffer of the file has gone
}

}  // namespace korvane
