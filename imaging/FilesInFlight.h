#pragma once

#include <cstdint>

namespace korvane {

// The files whose road runs now in this process, so that a stage can tell
// whether spreading one file over the threads would find any idle: where
// files already fill every thread, splitting each file only costs (band
// edges decoded twice, scans that cannot take turns in the cache, threads
// that meet at every band). The exception is a file on the run's critical
// path: one so large a share of what is left that, on one thread, it would
// end the run alone while the others idle.

// True when a file of `fileBytes` is at least the run's `bytesLeft` (its own
// included) divided by the `threads`: on one thread it would still work when
// the others had run out, so its stages spread from the start and the
// threads that end their own files take its bands. False when the run does
// not know what is left (0).
bool OnTheCriticalPath(uint64_t fileBytes, uint64_t bytesLeft, int threads);

// The same question against the calling oneTBB arena's threads.
bool OnTheCriticalPath(uint64_t fileBytes, uint64_t bytesLeft);

// Counts one file in flight while it lives; on the thread that runs the
// file, marks it as on the critical path or not (stages that ask
// ThreadsForOneFile there).
class CFileInFlight {
public:
    explicit CFileInFlight(bool onTheCriticalPath = false);
    ~CFileInFlight();
    CFileInFlight(const CFileInFlight&) = delete;
    CFileInFlight& operator=(const CFileInFlight&) = delete;

private:
    bool m_outerOnTheCriticalPath;
};

// How many files are in flight now (0 outside a run).
int FilesInFlightNow();

// The threads one file's stage may spread over: the calling oneTBB arena's,
// or 1 when at least as many files are in flight as the arena has threads
// and the calling thread's file is not on the critical path. Either way the
// stage gives the same bytes.
int ThreadsForOneFile();

}  // namespace korvane
