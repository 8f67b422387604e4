/*
 * Turns an ended job into its report record, and holds the records of failed files until a retry
 * has settled them. Add stores a record, Take hands one out by its path, and TakeRest hands out
 * what is left and empties the holder. The three members m_records, m_taken and m_index have to
 * change together.
 */
#include "batch/FileRecords.h"

#include "batch/FileJob.h"

namespace korvane {

FileRecord RecordOf(const CFileJob& job, std::string relativePath) {
    const FileFacts& facts = job.Facts();
    FileRecord record;
    record.path = std::move(relativePath);
    if (!job.Succeeded()) {
        record.outcome = FileOutcome::Failed;
        record.reason = job.FailureReason();
        record.reasonCode = ReasonCode(job.Kind());
        record.transient = IsTransient(job.Kind());
    } else if (facts.skipped) {
        record.outcome = FileOutcome::Skipped;
    } else {
        record.outcome = facts.keptSource ? FileOutcome::KeptSource : FileOutcome::Encoded;
    }
    record.bytesIn = facts.sourceBytes;
    record.bytesOut = job.Succeeded() ? facts.resultBytes : 0;
    record.widthIn = facts.decodedWidth;
    record.heightIn = facts.decodedHeight;
    record.widthOut = job.Succeeded() ? facts.finalWidth : 0;
    record.heightOut = job.Succeeded() ? facts.finalHeight : 0;
    record.ms = facts.ms;
    if (facts.lossless) record.mode = "lossless";
    return record;
}

void CPendingRecords::Add(FileRecord record) {
    // Comes before the push_back, so that size() is the slot the record is about to get, and
    // before the move, which may empty record.path.
    m_index[record.path] = m_records.size();
    m_records.push_back(std::move(record));
    m_taken.push_back(false);
}

bool CPendingRecords::Take(const std::string& relativePath, FileRecord& record) {
    const auto found = m_index.find(relativePath);
    if (found == m_index.end()) return false;
    // The slot itself stays, because m_index holds the positions of later records; the m_taken
    // mark keeps TakeRest from returning it.
    record = std::move(m_records[found->second]);
    m_taken[found->second] = true;
    m_index.erase(found);
    return true;
}

std::vector<FileRecord> CPendingRecords::TakeRest() {
    std::vector<FileRecord> rest;
    for (size_t i = 0; i < m_records.size(); ++i)
        if (!m_taken[i]) rest.push_back(std::move(m_records[i]));
    m_records.clear();
    m_taken.clear();
    m_index.clear();
    return rest;
}

}  // namespace korvane
