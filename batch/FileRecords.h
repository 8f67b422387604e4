#pragma once

#include "cluster/FileReport.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {

class CFileJob;

// The report record of a job that has ended, under the file's path relative
// to the source folder.
FileRecord RecordOf(const CFileJob& job, std::string relativePath);

// Failed records of one folder's processing pass, held until its retry pass
// has decided their outcome, in listing order.
class CPendingRecords {
public:
    void Add(FileRecord record);
    // Takes the record of the path out, if one is held.
    bool Take(const std::string& relativePath, FileRecord& record);
    // The records never taken, in the order they were added; empties the list.
    std::vector<FileRecord> TakeRest();

private:
    std::vector<FileRecord> m_records;
    std::vector<bool> m_taken;
    std::unordered_map<std::string, size_t> m_index;
};

}  // namespace korvane
