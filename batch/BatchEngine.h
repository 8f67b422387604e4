#pragma once

#include "batch/BatchSettings.h"
#include "imaging/JpegCodec.h"
#include "jpegfile/JpegFileUtil.h"

#include <sys/types.h>
#include <atomic>
#include <string>
#include <vector>

// The batch job: walks the source tree, runs the per-file pipeline and talks
// to its host (the dialog, the terminal, a test) only through the pure
// virtual operations below. Those may be called from the worker thread.
class CStagingFile;

class CBatchEngine : public BatchSettings {
public:
    CBatchEngine();
    virtual ~CBatchEngine() = default;

    // The whole job, normally on a worker thread.
    void RunBatch();

    int CountJpegFiles(const std::string& folder);
    void ProcessFolder(const std::string& sourceFolder, const std::string& resultFolder,
                       const std::string& tempPath, int& successCount);
    bool ProcessFile(const std::string& sourcePath, const std::string& destPath,
                     const std::string& tempPath);

    CJpegCodec m_codec;
    CJpegFileUtil m_fileUtil;
    std::atomic<int> m_jobState{Idle};

protected:
    // Host operations.
    virtual int QueryRotation() = 0;
    virtual void SetProgressRange(int upper) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void SetControlsIdle(bool idle) = 0;

private:
    class WalkScope;
    struct DirId {
        dev_t dev;
        ino_t ino;
        bool operator==(const DirId&) const = default;
    };

    bool StopRequestedNow() const { return m_jobState.load() == StopRequested; }
    bool MayEnter(const std::string& folder) const;

    // Pipeline stages: each replaces raster.pixels with a new block (the old
    // one is released either way) and returns false when the file fails.
    bool ResizeStage(Raster& raster) const;
    bool RotationStage(Raster& raster, int rotation) const;
    bool CarryOverWrite(Raster& raster, unsigned char* payload, int payloadLength, FILE* staging,
                        const std::string& tempPath) const;
    bool DirectWrite(Raster& raster, CStagingFile& staging) const;

    // Walk guards of the current walk: the folders on the path from the root
    // (a folder met again is a cycle) and the result folder, which is never
    // walked as a source subfolder.
    std::vector<DirId> m_walkPath;
    bool m_hasResultDir = false;
    DirId m_resultDir{};
};
