#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// What a run did, for the summary's details: the counts by final outcome
// (after the retry pass) and the bytes of the files that ended with a result
// written by this run. The host hears them once, in RunEnded.
struct RunTotals {
    int counted = 0;           // the JPEG files of the progress range
    int succeeded = 0;         // the summary's success count
    int recompressed = 0;      // the fresh encoding was written
    int keptSource = 0;        // the source's bytes were written (keep-smaller)
    int skipped = 0;           // a current result was left alone (--skip-existing)
    int failed = 0;            // files and entries that ended without a result
    int failedTransient = 0;   // of them, those whose failure may pass by itself
    int leftOut = 0;           // files of other kinds in the folders walked
    int excluded = 0;          // entries left out by name: hidden, or --exclude
    int planned = 0;           // a dry run: the files it would process
    int enlargedGrew = 0;      // recompressed larger than before after an enlargement
    uint64_t bytesBefore = 0;  // sources of the recompressed and kept files
    uint64_t bytesAfter = 0;   // their results
    int64_t elapsedMs = 0;     // the whole run, counting included
    bool stopped = false;      // a stop ended the run early
    // With a quality target: the lowest and highest quality chosen for a
    // file with a result (0 when none), and the files no quality of the
    // range brought to the target.
    int qualityLowest = 0;
    int qualityHighest = 0;
    int targetMissed = 0;
    // Tasks the scheduler looked at to start and to collect files: what a
    // test counts to see that the work per file does not grow with -j.
    uint64_t schedulingSteps = 0;
};

// The summary's first line, the same for every host: how many of the
// counted files were processed ("jpeg 파일 없음!" when there were none).
std::string SummaryHeadline(const RunTotals& totals);

}  // namespace korvane
