/*
 * Turns a failure kind into what can be acted on: a fixed text code and two yes/no answers about
 * trying again. The functions are pure lookups with no shared state, so they can be called in any
 * order. No kind gets true from both predicates, but several, such as OutOfMemory and
 * FileTooLarge, get false from both.
 */
#include "batch/FailureKind.h"

namespace korvane {

// Returns string literals, which live as long as the program and must not be freed.
const char* ReasonCode(FailureKind kind) {
    switch (kind) {
        case FailureKind::None:
            return "";
        case FailureKind::CannotOpen:
            return "cannot_open";
        case FailureKind::NotRegularFile:
            return "not_regular_file";
        case FailureKind::NotJpeg:
            return "not_jpeg";
        case FailureKind::Damaged:
            return "damaged";
        case FailureKind::TooLarge:
            return "too_large";
        case FailureKind::TooManyScans:
            return "too_many_scans";
        case FailureKind::TooMuchMetadata:
            return "too_much_metadata";
        case FailureKind::Unsupported:
            return "unsupported";
        case FailureKind::OutOfMemory:
            return "out_of_memory";
        case FailureKind::DiskFull:
            return "disk_full";
        case FailureKind::FileTooLarge:
            return "file_too_large";
        case FailureKind::WriteFailed:
            return "write_failed";
        case FailureKind::FolderProblem:
            return "folder_problem";
        case FailureKind::WalkProblem:
            return "walk_problem";
        case FailureKind::StorageDown:
            // The code differs from the enumerator's name here, so codes cannot be derived from
            // names.
            return "storage_unavailable";
        case FailureKind::StorageRefused:
            return "storage_refused";
        case FailureKind::Stopped:
            return "stopped";
        case FailureKind::Other:
            return "other";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an unhandled kind.
    return "other";
}

bool FailsForGood(FailureKind kind) {
    switch (kind) {
        case FailureKind::NotRegularFile:
        case FailureKind::NotJpeg:
        case FailureKind::Damaged:
        case FailureKind::TooLarge:
        case FailureKind::TooManyScans:
        case FailureKind::TooMuchMetadata:
        case FailureKind::Unsupported:
            return true;
        // A kind added later lands here silently and counts as not final until listed above.
        default:
            return false;
    }
}

bool IsTransient(FailureKind kind) {
    return kind == FailureKind::DiskFull || kind == FailureKind::StorageDown;
}

}  // namespace korvane
