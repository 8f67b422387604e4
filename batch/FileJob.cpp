#include "batch/FileJob.h"

#include "batch/BatchPaths.h"
#include "batch/JobBudget.h"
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

CFileJob::CFileJob(const BatchSettings& settings, int rotation, std::string sourcePath,
                   std::string destPath)
    : m_settings(settings),
      m_rotation(rotation),
      m_sourcePath(std::move(sourcePath)),
      m_destPath(std::move(destPath)),
      m_stagingPath(StagingPathFor(m_destPath)) {}

CFileJob::~CFileJob() {
    // Renamed away on success; anything left is a failure's and goes.
    if (m_stagingWritten) unlink(m_stagingPath.c_str());
}

bool CFileJob::Fail(std::string reason) {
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
        if (!m_succeeded && m_retry && m_sourceTimeKnown) SetFileTime(m_destPath, m_sourceTime);
    }
    m_facts.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    return m_succeeded;
}

bool CFileJob::Process(CJobBudget* budget) {
    // The source's time is read before anything is written: in place, the
    // result replaces the source.
    m_sourceTimeKnown = QueryModTime(m_sourcePath, m_sourceTime);
    const bool done = Decode(budget) && (!m_settings.m_bResize || ResizeStage()) &&
                      (m_rotation <= 0 || RotationStage()) && BuildResult() && WriteResult();
    ReleaseBuffers();
    return done;
}

bool CFileJob::Decode(CJobBudget* budget) {
    std::string reason;
    if (!ReadFileBytes(m_sourcePath, m_source, reason)) return Fail(reason);
    m_facts.sourceBytes = m_source.size();
    CJpegDecoder decoder;
    if (!decoder.Open(m_source.data(), m_source.size(), reason)) return Fail(reason);
    m_facts.decodedWidth = decoder.Header().width;
    m_facts.decodedHeight = decoder.Header().height;

    if (budget) {
        const JpegHeader& header = decoder.Header();
        int outWidth = header.width;
        int outHeight = header.height;
        if (m_settings.m_bResize && !ResizeTarget(header.width, header.height,
                                                  m_settings.m_nSizeLimit, outWidth, outHeight))
            return Fail(Tr("크기 제한이 너무 큽니다"));
        const size_t need = EstimateJobBytes(header, outWidth, outHeight, m_source.size());
        // A file larger than the whole budget runs alone: see ExceedsWhole.
        m_lease = budget->Acquire(need);
    }
    m_raster = decoder.Decode(reason);
    if (m_raster.pixels.empty()) return Fail(reason);
    return true;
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
    if (turned.empty()) return Fail(Tr("회전할 수 없습니다: 메모리가 모자랍니다"));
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
            return Fail(Tr("새로 압축한 결과에 JPEG 구조가 없습니다"));
    } else {
        if (m_encoded.size() < kMinimumResult) return Fail(Tr("새로 압축한 결과가 비어 있습니다"));
        m_result = std::move(m_encoded);
    }

    // Keep the source's bytes when a plain re-encode would only grow the file.
    m_resultIsSource =
        !m_settings.m_bResize && m_rotation == 0 && m_source.size() < m_result.size();
    m_facts.keptSource = m_resultIsSource;
    m_facts.finalWidth = m_resultIsSource ? m_facts.decodedWidth : width;
    m_facts.finalHeight = m_resultIsSource ? m_facts.decodedHeight : height;
    return true;
}

bool CFileJob::WriteResult() {
    const std::vector<unsigned char>& bytes = m_resultIsSource ? m_source : m_result;
    std::string reason;
    m_stagingWritten = true;
    if (!WriteFileBytes(m_stagingPath, bytes.data(), bytes.size(), reason))
        return Fail(m_folderProblem.empty() ? reason : m_folderProblem);
    // What stands under the staging name must hold the bytes (it could be a
    // link to a device that swallows them).
    if (QueryFileSize(m_stagingPath) != static_cast<long long>(bytes.size()))
        return Fail(Tr("결과 파일에 쓴 내용이 그대로 남지 않았습니다"));
    // Stamped under the staging name, so the final name never shows a result
    // with another time: a run killed at any point leaves each result either
    // complete and stamped or absent, which is what skip-existing relies on.
    if (!m_sourceTimeKnown) return Fail(Tr("원본 파일의 수정 시각을 읽을 수 없습니다"));
    SetFileTime(m_stagingPath, m_sourceTime);
    // Rename last: the destination never holds a half-written result.
    if (std::rename(m_stagingPath.c_str(), m_destPath.c_str()) != 0)
        return Fail(std::strerror(errno));
    m_stagingWritten = false;
    m_facts.resultBytes = bytes.size();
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
