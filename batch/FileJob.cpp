#include "batch/FileJob.h"

#include "batch/JobBudget.h"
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
#include "imaging/Resampler.h"
#include "imaging/Rotator.h"
#include "imaging/fastdecode/FileBytes.h"
#include "imaging/lossless/LosslessCoding.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/Markers.h"
#include "jpegfile/MpfIndex.h"
#include "jpegfile/SegmentWriter.h"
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
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? FailureKind::DiskFull
                                                                : FailureKind::WriteFailed;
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

}  // namespace

bool ResultIsCurrent(const std::string& sourcePath, const std::string& destPath) {
    struct stat source;
    struct stat dest;
    const UniqueFd fd(
        open(destPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd && fstat(fd.Get(), &dest) == 0 && S_ISREG(dest.st_mode) &&
           stat(sourcePath.c_str(), &source) == 0 && dest.st_mtime == source.st_mtime &&
           !IsLater(source.st_ctim, dest.st_ctim) && IsWholeJpeg(fd.Get(), dest.st_size);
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

bool CFileJob::Run(CJobBudget* budget) {
    const auto start = std::chrono::steady_clock::now();
    if (m_skipExisting && ResultIsCurrent(m_sourcePath, m_destPath)) {
        m_facts.skipped = true;
        m_facts.sourceBytes = static_cast<uint64_t>(QueryFileSize(m_sourcePath));
        m_facts.resultBytes = static_cast<uint64_t>(QueryFileSize(m_destPath));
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
    const bool done = Compose(budget) && WriteResult();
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
    DecodeOptions options;
    options.acceptDamaged = m_settings.m_bAcceptDamaged;
    options.jobState = m_jobState;
    // The library's own buffers stay within the run's budget as well.
    if (budget) options.memoryBudget = m_decodeBudget = budget->Total();
    auto decoder = std::make_unique<CJpegDecoder>(options);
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
        const size_t need =
            m_settings.m_bLossless
                ? EstimateLosslessJobBytes(header, m_facts.sourceBytes)
                : EstimateJobBytes(header, static_cast<uint64_t>(outWidth),
                                   static_cast<uint64_t>(outHeight), m_facts.sourceBytes);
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
            decoder = std::make_unique<CJpegDecoder>(options);
            if (!decoder->Open(m_sourceRead.data(), m_sourceRead.size(), reason))
                return DecodeFailed(*decoder, reason);
        } else if (m_mpfListed) {
            m_appendedProblem = Tr("원본 파일을 읽을 수 없습니다");
        }
    }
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
// pictures behind the first one, and the Exif Orientation of its first APP1
// segment. False when the header holds more
// than the scan reads (ScanSegments' limits) and the policy carries
// anything: a result must not silently leave out what lies beyond.
bool CFileJob::ReadMetadata(const SegmentScan& scan) {
    if (scan.end == SegmentScanEnd::TooLarge && m_settings.m_metadata != MetadataPolicy::None)
        return false;
    const auto firstApp1 = std::find_if(scan.segments.begin(), scan.segments.end(),
                                        [](const JpegSegment& s) { return s.marker == kApp1; });
    if (firstApp1 != scan.segments.end())
        m_exifOrientation = ReadExifOrientation(firstApp1->payload.data(),
                                                static_cast<int>(firstApp1->payload.size()));
    CarryOptions carry;
    carry.policy = m_settings.m_metadata;
    carry.stripIcc = m_settings.m_bStripIcc;
    carry.noGps = m_settings.m_bNoGps;
    CarriedSegments carried = ChooseCarried(scan.segments, carry);
    m_carried = std::move(carried.segments);
    m_leavesOutSource = carried.leavesOutSource;

    // Pictures behind the first one travel with it, except with none.
    if (m_settings.m_metadata == MetadataPolicy::None ||
        std::none_of(scan.segments.begin(), scan.segments.end(), IsMpfSegment))
        return true;
    m_mpfListed = true;
    if (m_settings.m_metadata == MetadataPolicy::Exif)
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
    const CResampler resampler;
    PixelBlock resized = resampler.Resample(m_raster.pixels.data(), m_raster.width, m_raster.height,
                                            m_raster.components, newWidth, newHeight);
    m_raster.pixels = PixelBlock();  // the old block goes whether or not the stage succeeded
    if (resized.empty())
        return Fail(FailureKind::OutOfMemory,
                    Tr("크기를 바꿀 수 없습니다: 잘못된 크기이거나 메모리가 모자랍니다"));
    m_raster.pixels = std::move(resized);
    m_raster.width = newWidth;
    m_raster.height = newHeight;
    m_resampled = true;
    m_change.resized = true;
    m_change.toWidth = newWidth;
    m_change.toHeight = newHeight;
    return true;
}

bool CFileJob::RotationStage() {
    static const CRotator rotator;  // holds no state; shared by every job
    const UprightTransform move = MoveForRotation(m_rotation, m_exifOrientation);
    // Auto on a picture that is upright already, or has no (valid) tag: shown
    // as stored, so left as it is, as if no rotation had been asked for.
    if (move.move == UprightMove::None) return true;
    PixelBlock turned = ApplyUprightMove(rotator, move.move, m_raster.pixels.data(), m_raster.width,
                                         m_raster.height, m_raster.components);
    m_raster.pixels = PixelBlock();
    if (turned.empty())
        return Fail(FailureKind::OutOfMemory, Tr("회전할 수 없습니다: 메모리가 모자랍니다"));
    m_raster.pixels = std::move(turned);
    if (move.swapsSize) std::swap(m_raster.width, m_raster.height);
    m_turned = true;
    m_change.move = move;
    m_change.resetOrientation = m_rotation == RotateAuto;
    return true;
}

// The pictures behind the first, as the result carries them. A picture that
// cannot be carried leaves them all out, with a note; false only for a stop.
bool CFileJob::AppendedStage(std::vector<std::vector<unsigned char>>& pictures) {
    if (m_appendedSource.empty()) return true;
    AppendedOptions options;
    options.quality = static_cast<int>(m_settings.m_nQuality);
    options.acceptDamaged = m_settings.m_bAcceptDamaged;
    options.jobState = m_jobState;
    options.memoryBudget = m_decodeBudget;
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
    std::vector<std::pair<size_t, size_t>>().swap(m_appendedSource);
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
    std::vector<JpegSegment> segments = std::move(m_carried);
    if (!pictures.empty()) {
        const std::vector<JpegSegment> plain = segments;
        for (const JpegSegment& segment : m_gainMapDescription)
            if (std::find(segments.begin(), segments.end(), segment) == segments.end())
                segments.push_back(segment);
        std::vector<uint64_t> lengths;
        for (const std::vector<unsigned char>& picture : pictures)
            lengths.push_back(picture.size());
        for (JpegSegment& segment : segments)
            if (segment.marker == kApp1 && DescribesGainMap(segment.payload))
                SetContainerItemLengths(segment.payload, lengths);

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
        if (fits && RewriteMpfEntries(index.payload.data(), index.payload.size(), places)) {
            segments.push_back(std::move(index));
        } else {
            m_appendedProblem = Tr("다중 그림 색인을 다시 만들 수 없습니다");
            pictures.clear();
            segments = plain;
        }
    }
    if (!ComposeWithSegments(m_encoded.data(), m_encoded.size(), segments, m_result, reason))
        return Fail(FailureKind::Other, Tr("새로 압축한 결과에 JPEG 구조가 없습니다"));
    for (const std::vector<unsigned char>& picture : pictures)
        m_result.insert(m_result.end(), picture.begin(), picture.end());
    return true;
}

bool CFileJob::BuildResult() {
    std::string reason;
    const CJpegCodec codec;
    if (!codec.EncodeToMemory(m_raster, static_cast<int>(m_settings.m_nQuality), m_encoded, reason))
        return Fail(FailureKind::Other, reason);
    const int width = m_raster.width;
    const int height = m_raster.height;
    m_raster = Raster{};
    if (m_settings.m_bProgressive) {
        std::vector<unsigned char> progressive;
        if (!lossless::RecodeProgressive(m_encoded, lossless::CodingOptions{}, progressive, reason))
            return Fail(FailureKind::Other, reason);
        m_encoded = std::move(progressive);
    }
    return FinishResult(width, height);
}

// The fresh encoding (m_encoded, width x height) with what the result
// carries, then the keep-smaller choice.
bool CFileJob::FinishResult(int width, int height) {
    std::string reason;
    std::vector<std::vector<unsigned char>> pictures;
    if (!AppendedStage(pictures)) return false;

    // The carried segments lead the result, the source's first APP1 segment
    // first: its Orientation set to upright when the pixels were made so, its
    // dimension tags patched to what was encoded.
    if (!m_carried.empty() || !pictures.empty()) {
        if (!m_carried.empty()) {
            JpegSegment& first = m_carried.front();
            if (first.marker == kApp1) {
                const int length = static_cast<int>(first.payload.size());
                if (m_rotation == RotateAuto && m_turned)
                    ResetExifOrientation(first.payload.data(), length);
                PatchExifDimensions(first.payload.data(), length, width, height);
            }
        }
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
    const bool plain = !m_resampled && !m_turned;
    const bool savesTooLittle = uint64_t{m_result.size()} * 100 >
                                uint64_t{m_facts.sourceBytes} * (100 - m_settings.m_nMinSaving);
    m_resultIsSource = plain && !m_leavesOutSource && savesTooLittle;
    if (m_resultIsSource) {
        if (!KeepSourceBytes()) return false;
        std::vector<unsigned char>().swap(m_result);
    } else if (!m_keepSourceRead) {
        std::vector<unsigned char>().swap(m_sourceRead);
    }
    if (!m_resultIsSource && !m_appendedProblem.empty()) {
        const std::string note =
            FormatText(Tr("뒤에 붙은 그림을 옮기지 않았습니다: %s"), m_appendedProblem.c_str());
        m_note = m_note.empty() ? note : m_note + "; " + note;
    }
    m_facts.keptSource = m_resultIsSource;
    m_facts.finalWidth = m_resultIsSource ? m_facts.decodedWidth : width;
    m_facts.finalHeight = m_resultIsSource ? m_facts.decodedHeight : height;
    return true;
}

bool CFileJob::WriteResult() {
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
    // What the destination's name holds now, never through a link.
    struct stat replaced;
    const bool replaces = m_destFolderFd >= 0 ? fstatat(m_destFolderFd, destName.c_str(), &replaced,
                                                        AT_SYMLINK_NOFOLLOW) == 0
                                              : lstat(m_destPath.c_str(), &replaced) == 0;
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
    std::vector<unsigned char>().swap(m_sourceRead);
    m_sourceFd.Reset();
    m_raster = Raster{};
    m_coefficients = lossless::CoefficientPicture{};
    std::vector<unsigned char>().swap(m_encoded);
    std::vector<unsigned char>().swap(m_result);
    m_lease.Release();  // only once every buffer of the file has gone
}

}  // namespace korvane
