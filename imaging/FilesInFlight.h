#pragma once

namespace korvane {

// The files whose road runs now in this process, so that a stage can tell
// whether spreading one file over the threads would find any idle: where
// files already fill every thread, splitting each file only costs (band
// edges decoded twice, scans that cannot take turns in the cache, threads
// that meet at every band).

// Counts one file in flight while it lives.
class CFileInFlight {
public:
    CFileInFlight();
    ~CFileInFlight();
    CFileInFlight(const CFileInFlight&) = delete;
    CFileInFlight& operator=(const CFileInFlight&) = delete;
};

// How many files are in flight now (0 outside a run).
int FilesInFlightNow();

// The threads one file's stage may spread over: the calling oneTBB arena's,
// or 1 when at least as many files are in flight as the arena has threads.
// Either way the stage gives the same bytes.
int ThreadsForOneFile();

}  // namespace korvane
