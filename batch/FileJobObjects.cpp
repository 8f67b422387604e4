// The file job's side of an object store: the source fetched into memory
// instead of opened, the result sent instead of renamed into place.
#include "batch/FileJob.h"
#include "batch/ObjectStore.h"
#include "fileio/FileUtils.h"
#include "i18n/Messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace korvane {

namespace {

// A local source's version for a result in a store: its size and time to
// the nanosecond, which every write moves on.
std::string LocalSourceTag(const struct stat& st) {
    char tag[96];
    std::snprintf(tag, sizeof tag, "file-%" PRIu64 "-%lld.%09ld", static_cast<uint64_t>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    return tag;
}

}  // namespace

std::string CFileJob::SourceTag() const {
    if (m_settings.m_objectSource) return m_object.sourceTag;
    return m_sourceFd ? LocalSourceTag(m_sourceStatus) : std::string();
}

// The object's bytes are held once, behind a descriptor that the rest of the
// road reads as it reads a file. It has no identity a destination could
// share, and the mode every result of a store gets. Its time is the
// object's, which a local result carries as a local source's.
bool CFileJob::OpenObjectSource() {
    UniqueFd bytes;
    ObjectVersion version;
    ObjectFailure failure;
    if (!m_settings.m_objectSource->Fetch(m_object.relative, bytes, version, failure))
        return Fail(failure.kind, failure.reason);
    struct stat status {};
    if (fstat(bytes.Get(), &status) != 0) return Fail(FailureKind::OutOfMemory, ErrnoText(errno));
    status.st_mode = S_IFREG | 0644;
    // The version fetched, which may be newer than the one listed.
    m_object.sourceTag = version.tag;
    if (version.modified >= 0) m_object.sourceModified = version.modified;
    if (m_object.sourceModified >= 0) status.st_mtim = {m_object.sourceModified, 0};
    m_sourceFd = std::move(bytes);
    m_sourceStatus = status;
    m_facts.sourceBytes = static_cast<uint64_t>(status.st_size);
    m_sourceTime = static_cast<long long>(status.st_mtime);
    m_sourceTimeKnown = true;
    return true;
}

// One request for the result (and, without a listing's version, one for the
// source's); a store that does not answer only means the work is done again.
bool CFileJob::ObjectResultIsCurrent() {
    std::string tag = m_object.sourceTag;
    ObjectFailure failure;
    if (m_settings.m_objectSource) {
        ObjectVersion version;
        if (tag.empty() && m_settings.m_objectSource->Version(m_object.relative, version, failure))
            tag = version.tag;
        if (tag.empty()) return false;
        m_object.sourceTag = tag;
        m_facts.sourceBytes = m_object.size;
    } else {
        struct stat st;
        if (stat(m_sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        tag = LocalSourceTag(st);
        m_facts.sourceBytes = static_cast<uint64_t>(st.st_size);
    }
    uint64_t resultBytes = 0;
    if (!m_settings.m_resultSink->IsCurrent(m_object.relative, tag, resultBytes)) return false;
    m_facts.skipped = true;
    m_facts.resultBytes = resultBytes;
    return true;
}

// A local result of an object: its time against the object's, as listed or,
// without a listing, from one request; the store not answering only means
// the work is done again.
bool CFileJob::LocalResultOfObjectIsCurrent() {
    if (m_object.sourceModified < 0) {
        ObjectVersion version;
        ObjectFailure failure;
        if (!m_settings.m_objectSource->Version(m_object.relative, version, failure)) return false;
        m_object.sourceTag = version.tag;
        m_object.sourceModified = version.modified;
    }
    if (!ResultOfObjectIsCurrent(m_object.sourceModified, m_destPath)) return false;
    m_facts.skipped = true;
    m_facts.sourceBytes = m_object.size;
    m_facts.resultBytes = static_cast<uint64_t>(QueryFileSize(m_destPath));
    return true;
}

bool CFileJob::PutResult() {
    const std::vector<unsigned char>& bytes = m_resultIsSource ? m_source : m_result;
    ObjectFailure failure;
    if (!m_settings.m_resultSink->Put(m_object.relative, bytes, SourceTag(), failure))
        return Fail(failure.kind, failure.reason);
    m_facts.resultBytes = bytes.size();
    return true;
}

}  // namespace korvane
