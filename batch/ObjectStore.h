#pragma once

#include "batch/FailureKind.h"
#include "fileio/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// Why a request to a store ended without what was asked, as a job's failure.
struct ObjectFailure {
    FailureKind kind = FailureKind::Other;
    std::string reason;  // for the user; never holds a credential
};

// Which version of an object a store holds: its ETag, and when it was
// written (Last-Modified, whole seconds since the epoch; -1 when the store
// did not say), which a local result carries as its modification time.
struct ObjectVersion {
    std::string tag;
    long long modified = -1;
};

// One object below a SOURCE that is a store: its path below SOURCE as the walk
// gives a file's, or, for a key that names no file there, why it is refused.
struct StoreObject {
    std::string relative;
    std::string refusal;  // empty unless refused; relative then holds the key
    uint64_t size = 0;
    ObjectVersion version;
};

// The objects below SOURCE in the store's order, a page at a time.
class CObjectNames {
public:
    virtual ~CObjectNames() = default;
    // The next object; false at the end, or on a failure (Failed() then).
    virtual bool Next(StoreObject& object) = 0;
    virtual bool Failed(ObjectFailure& failure) const = 0;
};

// A SOURCE that is not on a local file system. Called from the files' jobs
// at once: an implementation keeps what one request needs to itself.
class CObjectSource {
public:
    virtual ~CObjectSource() = default;
    virtual std::unique_ptr<CObjectNames> List() const = 0;
    // The object's bytes, held once in memory behind a descriptor (a job
    // reads it as a file), and its version; false with the failure.
    virtual bool Fetch(const std::string& relative, UniqueFd& bytes, ObjectVersion& version,
                       ObjectFailure& failure) = 0;
    // The object's version alone, for a skip-existing test without a listing.
    virtual bool Version(const std::string& relative, ObjectVersion& version,
                         ObjectFailure& failure) = 0;
};

// A RESULT that is not on a local file system. Called from the files' jobs
// at once.
class CResultSink {
public:
    virtual ~CResultSink() = default;
    // The result of this source version under this run's settings is there.
    // resultBytes: its size then.
    virtual bool IsCurrent(const std::string& relative, const std::string& sourceTag,
                           uint64_t& resultBytes) = 0;
    // The whole result or none: the store checks it against its checksum.
    virtual bool Put(const std::string& relative, const std::vector<unsigned char>& bytes,
                     const std::string& sourceTag, ObjectFailure& failure) = 0;
};

}  // namespace korvane
