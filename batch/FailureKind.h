#pragma once

namespace korvane {

// Why a file ended without a result, as a kind beside the translated text:
// retries, "failed for good" and the report's reason_code read the kind,
// never the text.
enum class FailureKind {
    None,
    CannotOpen,       // the source cannot be opened or read
    NotRegularFile,   // a FIFO, device or other non-file
    NotJpeg,          // not a JPEG file at all
    Damaged,          // cut short or corrupt data
    TooLarge,         // beyond the decode limits or the memory budget
    TooManyScans,     // a progressive file beyond the scan limit
    TooMuchMetadata,  // more header segments than a result can carry
    Unsupported,      // a JPEG the codec cannot decode (arithmetic, 12-bit, ...)
    OutOfMemory,      // an allocation failed
    DiskFull,         // ENOSPC or EDQUOT on the result's file system
    FileTooLarge,     // EFBIG: the process's file size limit or the file system's
    WriteFailed,      // the result could not be written for another reason
    FolderProblem,    // the result folder is missing, a link, or unusable
    WalkProblem,      // an entry or folder the walk could not read, a link left alone
    StorageDown,      // the object store unreachable, throttling or failing, after every retry
    StorageRefused,   // the object store said no: access, signature, a bad request
    Stopped,          // a stop request ended it
    Other,
};

// A stable, English, locale-independent name for scripts ("not_jpeg", ...).
const char* ReasonCode(FailureKind kind);

// The file failed for a reason of its own: another try fails the same way.
bool FailsForGood(FailureKind kind);

// The failure is the surroundings' and may pass by itself (a full disk that
// someone clears, later: an unreachable or throttling store), so that a
// scheduler may retry the whole run. A size limit (RLIMIT_FSIZE, EFBIG) is
// not: the same process under the same limit fails the same way again.
bool IsTransient(FailureKind kind);

}  // namespace korvane
