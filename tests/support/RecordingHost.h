#pragma once

#include "batch/BatchEngine.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A batch host that records every host operation and lets a test step in at
// the moments the engine asks for the rotation or moves the progress bar.
class RecordingHost : public korvane::CBatchEngine {
public:
    int rotation = 0;
    std::vector<std::string> messages;
    std::vector<int> ranges;
    std::vector<int> positions;
    std::vector<bool> idleCalls;
    int rotationQueries = 0;
    std::function<void(int query)> onQueryRotation;
    std::function<void(int position)> onProgress;
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::string> notices;
    std::vector<korvane::RunTotals> totals;
    std::vector<korvane::RunProgress> progress;
    // The run's last words in their order: "run failure", "run ended" (with
    // "stopped" when totals.stopped) and "idle".
    std::vector<std::string> endings;
    struct Planned {
        std::string path;
        korvane::PlannedAction action;
        std::string reason;
    };
    std::vector<Planned> planned;

    using korvane::CBatchEngine::CountJpegFiles;
    using korvane::CBatchEngine::ProcessFile;
    using korvane::CBatchEngine::ProcessFolder;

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
    // The run's failure to start and the summary's first line, as a host shows them.
    void ReportRunFailure(const std::string& text) override {
        messages.push_back(text);
        endings.push_back("run failure");
    }
    void SetControlsIdle(bool idle) override {
        idleCalls.push_back(idle);
        if (idle) endings.push_back("idle");
    }
    void ReportFailure(const std::string& path, const std::string& reason) override {
        failures.emplace_back(path, reason);
    }
    void ShowNotice(const std::string& text) override { notices.push_back(text); }
    void ReportProgress(const korvane::RunProgress& now) override { progress.push_back(now); }
    void RunEnded(const korvane::RunTotals& run) override {
        endings.push_back(run.stopped ? "run ended, stopped" : "run ended");
        totals.push_back(run);
        // A dry run has no summary: its totals end its list.
        if (!m_bDryRun) messages.push_back(korvane::SummaryHeadline(run));
    }
    void ReportPlanned(const std::string& path, korvane::PlannedAction action,
                       const std::string& reason) override {
        planned.push_back({path, action, reason});
    }
};
