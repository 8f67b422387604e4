#include "batch/BatchEngine.h"

#include "batch/StagingFile.h"
#include "imaging/MemoryBudget.h"
#include "imaging/Resampler.h"
#include "imaging/Rotator.h"

#include <sys/stat.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// Releases whatever block the raster holds when the call ends, so that every
// early return of the pipeline leaves nothing allocated.
class RasterBlockGuard {
public:
    explicit RasterBlockGuard(Raster& raster) : m_raster(raster) {}
    ~RasterBlockGuard() { Release(m_raster); }
    RasterBlockGuard(const RasterBlockGuard&) = delete;
    RasterBlockGuard& operator=(const RasterBlockGuard&) = delete;

    static void Release(Raster& raster) {
        delete[] raster.pixels;
        raster.pixels = nullptr;
    }

private:
    Raster& m_raster;
};

// Replaces the raster's block with a transform's result; the old block goes
// whether or not the transform succeeded.
bool TakeTransformResult(Raster& raster, unsigned char* result) {
    delete[] raster.pixels;
    raster.pixels = result;
    return result != nullptr;
}

// The staging file's permission bits are the source's; a result that
// replaces a file keeps that file's owner and group where the process may.
bool CreateStaging(CStagingFile& staging, const std::string& sourcePath,
                   const std::string& destPath) {
    struct stat source;
    const mode_t permissions = stat(sourcePath.c_str(), &source) == 0 ? source.st_mode : 0644;
    if (!staging.Create(destPath, permissions)) return false;
    struct stat replaced;
    if (lstat(destPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        staging.KeepOwner(replaced.st_uid, replaced.st_gid);
    return true;
}

}  // namespace

bool CBatchEngine::ProcessFile(const std::string& sourcePath, const std::string& destPath,
                               const std::string& tempPath) {
    Raster raster = m_codec.DecodeFile(sourcePath);
    if (!raster.pixels) return false;
    RasterBlockGuard pixelGuard(raster);

    const bool resize = m_bResize;
    if (resize && !ResizeStage(raster)) return false;

    const int rotation = QueryRotation();
    if (rotation > 0 && !RotationStage(raster, rotation)) return false;

    CStagingFile staging;
    if (!CreateStaging(staging, sourcePath, destPath)) return false;
    int payloadOffset = 0;
    int payloadLength = 0;
    unsigned char* payload = m_fileUtil.ReadApp1Payload(sourcePath, payloadOffset, payloadLength);
    const bool written =
        payload ? CarryOverWrite(raster, payload, payloadLength, staging.Stream(), tempPath)
                : DirectWrite(raster, staging);
    if (!written) return false;

    // Keep the source's bytes when a plain re-encode would only grow the file.
    if (!resize && rotation == 0 && m_fileUtil.QueryFileSize(sourcePath) < staging.Size() &&
        !(staging.Truncate() && m_fileUtil.CopyFileInto(sourcePath, staging.Stream())))
        return false;

    return staging.Commit();
}

bool CBatchEngine::ResizeStage(Raster& raster) const {
    // 64-bit arithmetic: a large size limit must not wrap the products.
    const long long limit = static_cast<int32_t>(m_nSizeLimit);
    const long long width = raster.width;
    const long long height = raster.height;
    long long newWidth = limit;
    long long newHeight = limit;
    if (width > height)
        newHeight = limit * height / width;
    else
        newWidth = limit * width / height;

    unsigned char* result = nullptr;
    // Checked before the target raster exists: Linux overcommits, so an
    // allocation that returns proves nothing.
    const bool fits =
        FitsResizeBudget(width, height, raster.components, static_cast<uint64_t>(newWidth),
                         static_cast<uint64_t>(newHeight), DefaultMemoryBudget(), nullptr);
    if (fits && newWidth <= INT_MAX && newHeight <= INT_MAX) {
        CResampler resampler;
        result = resampler.Resample(raster.pixels, raster.width, raster.height, raster.components,
                                    static_cast<int>(newWidth), static_cast<int>(newHeight));
    }
    if (!TakeTransformResult(raster, result)) return false;
    raster.width = static_cast<int>(newWidth);
    raster.height = static_cast<int>(newHeight);
    return true;
}

bool CBatchEngine::RotationStage(Raster& raster, int rotation) const {
    static const CRotator rotator;  // created on first use, lives until exit
    unsigned char* result = nullptr;
    switch (rotation) {
        case RotateCW:
            result = rotator.RotateClockwise(raster.pixels, raster.width, raster.height,
                                             raster.components);
            break;
        case RotateHalf:
            result = rotator.RotateHalfTurn(raster.pixels, raster.width, raster.height,
                                            raster.components);
            break;
        case RotateCCW:
            result = rotator.RotateCounterClockwise(raster.pixels, raster.width, raster.height,
                                                    raster.components);
            break;
        default:
            break;
    }
    if (!TakeTransformResult(raster, result)) return false;
    if (rotation == RotateCW || rotation == RotateCCW) std::swap(raster.width, raster.height);
    return true;
}

bool CBatchEngine::CarryOverWrite(Raster& raster, unsigned char* payloadBlock, int payloadLength,
                                  FILE* staging, const std::string& tempPath) const {
    std::unique_ptr<unsigned char[]> payload(payloadBlock);
    if (!m_codec.EncodeFile(tempPath, raster, static_cast<int>(m_nQuality))) return false;
    RasterBlockGuard::Release(raster);

    m_fileUtil.PatchExifDimensions(payload.get(), payloadLength, raster.width, raster.height);
    const bool written = m_fileUtil.WriteWithApp1(tempPath, staging, payload.get(), payloadLength);
    std::remove(tempPath.c_str());
    return written;
}

bool CBatchEngine::DirectWrite(Raster& raster, CStagingFile& staging) const {
    const bool encoded =
        m_codec.EncodeStream(staging.Stream(), raster, static_cast<int>(m_nQuality));
    RasterBlockGuard::Release(raster);
    // Anything below 10 bytes cannot be a JPEG file worth keeping.
    return encoded && staging.Size() >= 10;
}
