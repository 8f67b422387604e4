#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    int widthIn = 0;
    int heightIn = 0;
    int widthOut = 0;
    int heightOut = 0;
    int64_t ms = 0;  // wall time spent on the file
};

// The record as one JSON object on one line, '\n' included. A path (or a
// reason) whose bytes are not valid UTF-8 is written with U+FFFD for each bad
// sequence, and the path's exact bytes follow as hex in "path_bytes".
std::string FileRecordLine(const FileRecord& record);

// The --report file: JSON Lines, one record per file, appended as each file
// ends. Several threads may write at once.
//
// What holds, on a local Linux filesystem: each record is one write(2) of
// its whole line to a descriptor opened with O_APPEND, which the kernel
// appends under the file's lock, so the lines of concurrent writers (threads
// here, or other processes appending to the same file) never interleave, and
// a process killed between two records leaves only whole lines.
//
// What can still happen: a kill that lands while the kernel copies a line
// spanning a page boundary, or a write that fails part-way (disk full, file
// size limit), leaves the first part of a line. The next record, of this run
// or of a rerun, starts with a '\n' of its own, so the piece stays one bad
// line that a reader skips and no other record is lost. (Writers hold a
// shared flock(2) while they append and Open takes it exclusively to look at
// the last byte, so a record still being copied in by another process is not
// taken for such a piece.) On NFS, appends from several machines may overlap.
// A line reaches the page cache, not the disk: no fsync per file.
class CFileReport {
public:
    CFileReport() = default;
    ~CFileReport();
    CFileReport(const CFileReport&) = delete;
    CFileReport& operator=(const CFileReport&) = delete;

    // Opens the file for appending, creating it if needed; on failure
    // returns false with the reason in error.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_fd >= 0; }

    // Appends the record's line; on failure returns false with the reason.
    bool Write(const FileRecord& record, std::string& error);

private:
    std::mutex m_mutex;
    std::string m_path;
    int m_fd = -1;
    bool m_tornTail = false;  // the last write stopped inside its line
};

}  // namespace korvane
