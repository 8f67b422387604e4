#include "batch/FileJob.h"

#include "batch/BatchPaths.h"
#include "batch/JobBudget.h"
#include "batch/StagingFile.h"
#include "fileio/OpenRegularFile.h"
#include "i18n/Messages.h"
#include "imaging/JpegCodec.h"
#include "imaging/JpegDecoder.h"
#include "imaging/Resampler.h"
#include "imaging/Rotator.h"
#include "jpegfile/App1Writer.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/FileUtils.h"
#include "jpegfile/MarkerReader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

// Anything below 10 bytes cannot be a JPEG file worth keeping.
constexpr size_t kMinimumResult = 10;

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
    const bool processed = Process(budget);
    // The one place where a result gets the source's time. A retry stamps
    // whatever the destination now is.
    bool stamped = false;
    if (processed || m_retry) stamped = StampFileTime(m_sourcePath, m_destPath);
    if (processed && !stamped) m_reason = "cannot read the source's modification time";
    m_succeeded = processed && stamped;
    if (m_succeeded) m_failedForGood = false;
    return m_succeeded;
}

bool CFileJob::Process(CJobBudget* budget) {
    const bool done = Decode(budget) && (!m_settings.m_bResize || ResizeStage()) &&
                      (m_rotation <= 0 || RotationStage()) && BuildResult() && WriteResult();
    ReleaseBuffers();
    return done;
}

bool CFileJob::Decode(CJobBudget* budget) {
    std::string reason;
    if (!ReadFileBytes(m_sourcePath, m_source, reason)) {
        if (reason == NotARegularFileReason()) return FailForGood(reason);
        return Fail(reason);
    }
    DecodeOptions options;
    options.acceptDamaged = m_settings.m_bAcceptDamaged;
    options.jobState = m_jobState;
    // The library's own buffers stay within the run's budget as well.
    if (budget) options.memoryBudget = budget->Total();
    CJpegDecoder decoder(options);
    if (!decoder.Open(m_source.data(), m_source.size(), reason)) return DecodeFailed(decoder, reason);

    if (budget) {
        const JpegHeader& header = decoder.Header();
        int outWidth = header.width;
        int outHeight = header.height;
        if (m_settings.m_bResize && !ResizeTarget(header.width, header.height,
                                                  m_settings.m_nSizeLimit, outWidth, outHeight))
            return Fail("the size limit is too large");
        const size_t need = EstimateJobBytes(header, static_cast<uint64_t>(outWidth),
                                             static_cast<uint64_t>(outHeight), m_source.size());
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

bool CFileJob::ResizeStage() {
    int newWidth = 0;
    int newHeight = 0;
    if (!ResizeTarget(m_raster.width, m_raster.height, m_settings.m_nSizeLimit, newWidth,
                      newHeight))
        return Fail("the size limit is too large");
    const CResampler resampler;
    PixelBlock resized = resampler.Resample(m_raster.pixels.data(), m_raster.width, m_raster.height,
                                            m_raster.components, newWidth, newHeight);
    m_raster.pixels = PixelBlock();  // the old block goes whether or not the stage succeeded
    if (resized.empty()) return Fail("cannot resize: invalid size or not enough memory");
    m_raster.pixels = std::move(resized);
    m_raster.width = newWidth;
    m_raster.height = newHeight;
    return true;
}

bool CFileJob::RotationStage() {
    static const CRotator rotator;  // holds no state; shared by every job
    const unsigned char* pixels = m_raster.pixels.data();
    const int w = m_raster.width;
    const int h = m_raster.height;
    const int c = m_raster.components;
    PixelBlock turned;
    switch (m_rotation) {
        case RotateCW:
            turned = rotator.RotateClockwise(pixels, w, h, c);
            break;
        case RotateHalf:
            turned = rotator.RotateHalfTurn(pixels, w, h, c);
            break;
        case RotateCCW:
            turned = rotator.RotateCounterClockwise(pixels, w, h, c);
            break;
        default:
            break;
    }
    m_raster.pixels = PixelBlock();
    if (turned.empty()) return Fail("cannot turn: not enough memory");
    m_raster.pixels = std::move(turned);
    if (m_rotation == RotateCW || m_rotation == RotateCCW)
        std::swap(m_raster.width, m_raster.height);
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

    // The source's first APP1 segment leads the result, its dimension tags
    // patched to what was encoded.
    if (std::optional<Payload> payload = ReadApp1Payload(m_source.data(), m_source.size())) {
        PatchExifDimensions(payload->data(), static_cast<int>(payload->size()), width, height);
        if (!ComposeWithApp1(m_encoded.data(), m_encoded.size(), payload->data(),
                             static_cast<int>(payload->size()), m_result))
            return Fail("the fresh encoding has no JPEG structure");
    } else {
        if (m_encoded.size() < kMinimumResult) return Fail("the fresh encoding is empty");
        m_result = std::move(m_encoded);
    }

    // Keep the source's bytes when a plain re-encode would only grow the file.
    m_resultIsSource =
        !m_settings.m_bResize && m_rotation == 0 && m_source.size() < m_result.size();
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
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), staging.Stream()) != bytes.size())
        return Fail(std::string(Tr("쓸 수 없음")) + ": " + std::strerror(errno));
    if (staging.Size() != static_cast<long long>(bytes.size()))
        return Fail(std::string(Tr("쓸 수 없음")) + ": " + std::strerror(errno));
    // fsync, rename, fsync of the folder: the destination never holds a
    // half-written result, not even after a crash.
    if (!staging.Commit()) return Fail(staging.Error());
    return true;
}

void CFileJob::ReleaseBuffers() {
    m_source = {};
    m_raster = Raster{};
    m_encoded = {};
    m_result = {};
    m_lease.Release();  // only once every buffer of the file has gone
}

}  // namespace korvane
