#include "batch/FileJob.h"

#include "batch/BatchPaths.h"
#include "batch/JobBudget.h"
#include "batch/StagingFile.h"
#include "fileio/OpenRegularFile.h"
#include "i18n/Messages.h"
#include "imaging/JpegCodec.h"
#include "imaging/JpegDecoder.h"
#include "imaging/Orientation.h"
#include "imaging/Resampler.h"
#include "imaging/Rotator.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/FileUtils.h"
#include "jpegfile/SegmentWriter.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

// Anything below 10 bytes cannot be a JPEG file worth keeping.
constexpr size_t kMinimumResult = 10;
constexpr unsigned char kApp1 = 0xE1;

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

bool ResultIsCurrent(const std::string& sourcePath, const std::string& destPath) {
    struct stat source;
    struct stat dest;
    return stat(destPath.c_str(), &dest) == 0 && S_ISREG(dest.st_mode) && dest.st_size > 0 &&
           stat(sourcePath.c_str(), &source) == 0 && dest.st_mtime == source.st_mtime;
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
      m_rotation(rotation),
      m_sourcePath(std::move(sourcePath)),
      m_destPath(std::move(destPath)) {}

CFileJob::~CFileJob() = default;

bool CFileJob::Fail(std::string reason) {
    m_reason = std::move(reason);
    return false;
}

bool CFileJob::FailForGood(std::string reason) {
    m_failedForGood = true;
    return Fail(std::move(reason));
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
        if (!m_succeeded && m_retry && m_sourceTimeKnown) SetFileTime(m_destPath, m_sourceTime);
    }
    if (m_succeeded) m_failedForGood = false;
    m_facts.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    return m_succeeded;
}

bool CFileJob::Process(CJobBudget* budget) {
    // The source's time is read before anything is written: in place, the
    // result replaces the source.
    m_sourceTimeKnown = QueryModTime(m_sourcePath, m_sourceTime);
    const bool done =
        Decode(budget) &&
        (!ResamplesPicture(m_settings, m_raster.width, m_raster.height) || ResizeStage()) &&
        (m_rotation <= 0 || RotationStage()) && BuildResult() && WriteResult();
    ReleaseBuffers();
    return done;
}

bool CFileJob::Decode(CJobBudget* budget) {
    std::string reason;
    RegularFile source = OpenRegularFile(m_sourcePath);
    if (!source) {
        if (source.reason == NotARegularFileReason()) return FailForGood(source.reason);
        return Fail(source.reason);
    }
    m_facts.sourceBytes = static_cast<uint64_t>(source.status.st_size);
    // The header segments first; then the pixels through the library's own
    // small buffer: holding the whole file in memory while it is decoded
    // would add it to the peak.
    ReadMetadata(source.file.get());
    DecodeOptions options;
    options.acceptDamaged = m_settings.m_bAcceptDamaged;
    options.jobState = m_jobState;
    // The library's own buffers stay within the run's budget as well.
    if (budget) options.memoryBudget = budget->Total();
    CJpegDecoder decoder(options);
    if (!decoder.Open(std::move(source.file), reason)) return DecodeFailed(decoder, reason);
    m_facts.decodedWidth = decoder.Header().width;
    m_facts.decodedHeight = decoder.Header().height;

    if (budget) {
        const JpegHeader& header = decoder.Header();
        int outWidth = header.width;
        int outHeight = header.height;
        if (ResamplesPicture(m_settings, header.width, header.height) &&
            !ResizeTarget(header.width, header.height, m_settings.m_nSizeLimit, outWidth,
                          outHeight))
            return Fail(Tr("크기 제한이 너무 큽니다"));
        const size_t need = EstimateJobBytes(header, static_cast<uint64_t>(outWidth),
                                             static_cast<uint64_t>(outHeight), m_facts.sourceBytes);
        // Refused before its pixels (or a resize target) are allocated: Linux
        // overcommits, so a returned allocation would prove nothing.
        if (budget->ExceedsWhole(need)) return FailForGood(TooLargeReason());
        m_lease = budget->Acquire(need);
    }
    m_raster = decoder.Decode(reason);
    if (m_raster.pixels.empty()) return DecodeFailed(decoder, reason);
    return true;
}

bool CFileJob::DecodeFailed(const CJpegDecoder& decoder, std::string reason) {
    m_stopped = decoder.Stopped();
    if (decoder.FailureIsTheFiles()) return FailForGood(std::move(reason));
    return Fail(std::move(reason));
}

// The header segments of the source (read up to its first scan): what the
// result carries, whether the source holds any metadata at all, and the Exif
// Orientation of its first APP1 segment.
void CFileJob::ReadMetadata(FILE* source) {
    const SegmentScan scan = ScanSegments(source);
    const auto firstApp1 = std::find_if(scan.segments.begin(), scan.segments.end(),
                                        [](const JpegSegment& s) { return s.marker == kApp1; });
    if (firstApp1 != scan.segments.end())
        m_exifOrientation = ReadExifOrientation(firstApp1->payload.data(),
                                                static_cast<int>(firstApp1->payload.size()));
    m_carried = SelectMetadata(scan.segments, m_settings.m_metadata);
    if (m_settings.m_metadata == MetadataPolicy::None)
        m_sourceHasMetadata = !SelectMetadata(scan.segments, MetadataPolicy::All).empty();
    else
        m_sourceHasMetadata = !m_carried.empty();
}

bool CFileJob::ResizeStage() {
    int newWidth = 0;
    int newHeight = 0;
    if (!ResizeTarget(m_raster.width, m_raster.height, m_settings.m_nSizeLimit, newWidth,
                      newHeight))
        return Fail(Tr("크기 제한이 너무 큽니다"));
    const CResampler resampler;
    PixelBlock resized = resampler.Resample(m_raster.pixels.data(), m_raster.width, m_raster.height,
                                            m_raster.components, newWidth, newHeight);
    m_raster.pixels = PixelBlock();  // the old block goes whether or not the stage succeeded
    if (resized.empty())
        return Fail(Tr("크기를 바꿀 수 없습니다: 잘못된 크기이거나 메모리가 모자랍니다"));
    m_raster.pixels = std::move(resized);
    m_raster.width = newWidth;
    m_raster.height = newHeight;
    m_resampled = true;
    return true;
}

bool CFileJob::RotationStage() {
    static const CRotator rotator;  // holds no state; shared by every job
    const unsigned char* pixels = m_raster.pixels.data();
    const int w = m_raster.width;
    const int h = m_raster.height;
    const int c = m_raster.components;
    PixelBlock turned;
    bool swapsSize = false;
    switch (m_rotation) {
        case RotateCW:
            turned = rotator.RotateClockwise(pixels, w, h, c);
            swapsSize = true;
            break;
        case RotateHalf:
            turned = rotator.RotateHalfTurn(pixels, w, h, c);
            break;
        case RotateCCW:
            turned = rotator.RotateCounterClockwise(pixels, w, h, c);
            swapsSize = true;
            break;
        case RotateAuto: {
            const UprightTransform upright = UprightTransformFor(m_exifOrientation);
            // Upright already, or no (valid) tag: shown as stored, so left
            // as it is, as if no rotation had been asked for.
            if (upright.move == UprightMove::None) return true;
            turned = ApplyUprightMove(rotator, upright.move, pixels, w, h, c);
            swapsSize = upright.swapsSize;
            break;
        }
        default:
            break;
    }
    m_raster.pixels = PixelBlock();
    if (turned.empty()) return Fail(Tr("회전할 수 없습니다: 메모리가 모자랍니다"));
    m_raster.pixels = std::move(turned);
    if (swapsSize) std::swap(m_raster.width, m_raster.height);
    m_turned = true;
    return true;
}

bool CFileJob::BuildResult() {
    std::string reason;
    const CJpegCodec codec;
    if (!codec.EncodeToMemory(m_raster, static_cast<int>(m_settings.m_nQuality), m_encoded, reason))
        return Fail(reason);
    const int width = m_raster.width;
    const int height = m_raster.height;
    m_raster = Raster{};

    // The carried segments lead the result, the source's first APP1 segment
    // first: its Orientation set to upright when the pixels were made so, its
    // dimension tags patched to what was encoded.
    if (!m_carried.empty()) {
        JpegSegment& first = m_carried.front();
        if (first.marker == kApp1) {
            const int length = static_cast<int>(first.payload.size());
            if (m_rotation == RotateAuto && m_turned)
                ResetExifOrientation(first.payload.data(), length);
            PatchExifDimensions(first.payload.data(), length, width, height);
        }
        std::string composeReason;
        if (!ComposeWithSegments(m_encoded.data(), m_encoded.size(), m_carried, m_result,
                                 composeReason))
            return Fail(Tr("새로 압축한 결과에 JPEG 구조가 없습니다"));
        std::vector<unsigned char>().swap(m_encoded);
        std::vector<JpegSegment>().swap(m_carried);
    } else {
        if (m_encoded.size() < kMinimumResult) return Fail(Tr("새로 압축한 결과가 비어 있습니다"));
        m_result = std::move(m_encoded);
    }

    // Keep the source's bytes when a plain re-encode would not be at least
    // m_nMinSaving per cent smaller (0: would only grow the file), so a
    // rerun loses no quality for nothing; never when the result is to leave
    // out metadata that the source holds.
    const bool plain = !m_resampled && !m_turned;
    const bool sourceFits = m_settings.m_metadata != MetadataPolicy::None || !m_sourceHasMetadata;
    const bool savesTooLittle = uint64_t{m_result.size()} * 100 >
                                uint64_t{m_facts.sourceBytes} * (100 - m_settings.m_nMinSaving);
    m_resultIsSource = plain && sourceFits && savesTooLittle;
    if (m_resultIsSource) {
        if (!ReadFileBytes(m_sourcePath, m_source, reason)) return Fail(reason);
        if (m_source.size() != m_facts.sourceBytes)
            return Fail(Tr("원본 파일이 처리하는 동안 바뀌었습니다"));
        std::vector<unsigned char>().swap(m_result);
    }
    m_facts.keptSource = m_resultIsSource;
    m_facts.finalWidth = m_resultIsSource ? m_facts.decodedWidth : width;
    m_facts.finalHeight = m_resultIsSource ? m_facts.decodedHeight : height;
    return true;
}

bool CFileJob::WriteResult() {
    const std::vector<unsigned char>& bytes = m_resultIsSource ? m_source : m_result;
    struct stat source;
    const mode_t permissions = stat(m_sourcePath.c_str(), &source) == 0 ? source.st_mode : 0644;
    // Removed by its destructor unless committed, and by a second stop
    // signal while it exists.
    CStagingFile staging;
    if (!staging.Create(m_destPath, permissions))
        return Fail(m_folderProblem.empty() ? staging.Error() : m_folderProblem);
    // The file being replaced keeps its owner and group, where we may.
    struct stat replaced;
    if (lstat(m_destPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        staging.KeepOwner(replaced.st_uid, replaced.st_gid);
    if (!bytes.empty() &&
        std::fwrite(bytes.data(), 1, bytes.size(), staging.Stream()) != bytes.size())
        return Fail(std::string(Tr("쓸 수 없음")) + ": " + ErrnoText(errno));
    if (staging.Size() != static_cast<long long>(bytes.size()))
        return Fail(std::string(Tr("쓸 수 없음")) + ": " + ErrnoText(errno));
    // Stamped under the staging name, so the final name never shows a result
    // with another time: a run killed at any point leaves each result either
    // complete and stamped or absent, which is what skip-existing relies on.
    if (!m_sourceTimeKnown) return Fail(Tr("원본 파일의 수정 시각을 읽을 수 없습니다"));
    if (!staging.StampTime(m_sourceTime)) return Fail(staging.Error());
    // fsync, rename, fsync of the folder: the destination never holds a
    // half-written result, not even after a crash.
    if (!staging.Commit()) return Fail(staging.Error());
    m_facts.resultBytes = bytes.size();
    return true;
}

void CFileJob::ReleaseBuffers() {
    // Moved out rather than assigned {}, which would keep their capacity.
    std::vector<unsigned char>().swap(m_source);
    std::vector<JpegSegment>().swap(m_carried);
    m_raster = Raster{};
    std::vector<unsigned char>().swap(m_encoded);
    std::vector<unsigned char>().swap(m_result);
    m_lease.Release();  // only once every buffer of the file has gone
}

}  // namespace korvane
