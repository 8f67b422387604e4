#pragma once

#include "fileio/UniqueFd.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

// How one JPEG file of a run ended.
enum class FileOutcome {
    Encoded,     // the fresh encoding was written
    KeptSource,  // the source bytes were copied: the encoding came out larger
    Skipped,     // the result existed already and was left alone
    Failed,      // no result; reason says why
};

const char* OutcomeName(FileOutcome outcome);

// One line of the report.
struct FileRecord {
    std::string path;  // relative to the source folder, '/'-separated, bytes as they are
    FileOutcome outcome = FileOutcome::Failed;
    std::string reason;      // only for Failed
    std::string reasonCode;  // only for Failed: stable, English ("not_jpeg", ...)
    bool transient = false;  // only for Failed: another run later may succeed
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    int widthIn = 0;
    int heightIn = 0;
    int widthOut = 0;
    int heightOut = 0;
    int64_t ms = 0;  // wall time spent on the file
    // How the file was re-coded when not as usual ("lossless"); empty: the
    // record has no mode field.
    std::string mode;
};

// The record as one JSON object on one line, '\n' included. A path (or a
// reason) whose bytes are not valid UTF-8 is written with U+FFFD for each bad
// sequence, and the path's exact bytes follow as hex in "path_bytes".
std::string FileRecordLine(const FileRecord& record);

// The --report file: JSON Lines, one record per file, appended as each file
// ends. Several threads may write at once.
//
// Which file may be the report (Open refuses any other, before the run, so
// nothing is written to it): a regular file, not a symbolic link (O_NOFOLLOW:
// a planted or dangling link is never followed), checked with fstat on the
// opened descriptor itself, so nothing can be swapped in between; owned by
// the user who runs, with no other name (a hard link could be a photograph
// or another user's file); not a JPEG picture, and not a JPEG name in the
// source or result tree (a source or a result of the run). A FIFO, device
// or socket is refused without blocking (O_NONBLOCK). A missing report is
// created by the running user with mode 0644 less the umask; a refused one
// is never created.
//
// What holds, on a local Linux filesystem: each record is one write(2) of
// its whole line to a descriptor opened with O_APPEND, which the kernel
// appends under the file's own lock, so the lines of concurrent writers
// (threads here, or other processes appending to the same file) never
// interleave, and a process killed between two records leaves only whole
// lines. No advisory lock is taken: another user who can read the file can
// take those, and would stall the run.
//
// What can still happen: a kill that lands while the kernel copies a line
// spanning a page boundary, or a write that fails part-way (disk full, file
// size limit), leaves the first part of a line. The next record, of this run
// or of a rerun, starts with a '\n' of its own, so the piece stays one bad
// line that a reader skips and no other record is lost. Open judges this
// from the file's last byte; should another process be copying in a long
// record at that very moment, its line is taken for such a piece, and the
// file gets one empty line, which readers skip as well. On NFS, appends
// from several machines may overlap. A line reaches the page cache, not the
// disk: no fsync per file.
class CFileReport {
public:
    CFileReport() = default;
    ~CFileReport();
    CFileReport(const CFileReport&) = delete;
    CFileReport& operator=(const CFileReport&) = delete;

    // Opens the file for appending, creating it if needed, when it may be
    // the report (above); runFolders are the run's source and result
    // folders, whose trees hold its sources and results. On failure returns
    // false with the reason in error, and the file is as it was.
    bool Open(const std::string& path, std::string& error,
              const std::vector<std::string>& runFolders = {});
    bool IsOpen() const { return static_cast<bool>(m_fd); }

    // Appends the record's line; on failure returns false with the reason.
    bool Write(const FileRecord& record, std::string& error);

private:
    std::mutex m_mutex;
    std::string m_path;
    UniqueFd m_fd;
    bool m_tornTail = false;  // the last write stopped inside its line
};

}  // namespace korvane
