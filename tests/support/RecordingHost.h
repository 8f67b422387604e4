#pragma once

#include "batch/BatchEngine.h"

#include <functional>
#include <string>
#include <vector>

// A batch host that records every host operation and lets a test step in at
// the moments the engine asks for the rotation or moves the progress bar.
class RecordingHost : public CBatchEngine {
public:
    int rotation = 0;
    std::vector<std::string> messages;
    std::vector<int> ranges;
    std::vector<int> positions;
    std::vector<bool> idleCalls;
    int rotationQueries = 0;
    std::function<void(int query)> onQueryRotation;
    std::function<void(int position)> onProgress;

    using CBatchEngine::CountJpegFiles;
    using CBatchEngine::ProcessFile;
    using CBatchEngine::ProcessFolder;

protected:
    int QueryRotation() override {
        ++rotationQueries;
        if (onQueryRotation) onQueryRotation(rotationQueries);
        return rotation;
    }
    void SetProgressRange(int upper) override { ranges.push_back(upper); }
    void SetProgressPos(int position) override {
        positions.push_back(position);
        if (onProgress) onProgress(position);
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void SetControlsIdle(bool idle) override { idleCalls.push_back(idle); }
};
