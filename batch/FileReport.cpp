#include "batch/FileReport.h"

#include "i18n/Messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace korvane {

using OrderedJson = nlohmann::ordered_json;

const char* OutcomeName(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::Encoded:
            return "encoded";
        case FileOutcome::KeptSource:
            return "kept-source";
        case FileOutcome::Skipped:
            return "skipped";
        case FileOutcome::Failed:
            return "failed";
    }
    return "failed";
}

namespace {

bool IsValidUtf8(const std::string& text) {
    try {
        (void)OrderedJson(text).dump();
        return true;
    } catch (const OrderedJson::type_error&) {
        return false;
    }
}

std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// True when the file's last byte is not '\n': a write that failed (or was
// killed) part-way left a piece of a line there. The report's descriptor is
// opened for reading too, for this check.
bool EndsInsideALine(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    char last = '\n';
    return size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

std::string FileRecordLine(const FileRecord& record) {
    OrderedJson line;
    line["path"] = record.path;
    if (!IsValidUtf8(record.path)) line["path_bytes"] = HexOf(record.path);
    line["outcome"] = OutcomeName(record.outcome);
    if (record.outcome == FileOutcome::Failed) line["reason"] = record.reason;
    line["bytes_in"] = record.bytesIn;
    line["bytes_out"] = record.bytesOut;
    line["width_in"] = record.widthIn;
    line["height_in"] = record.heightIn;
    line["width_out"] = record.widthOut;
    line["height_out"] = record.heightOut;
    line["ms"] = record.ms;
    return line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

CFileReport::~CFileReport() {
    if (m_fd >= 0) close(m_fd);
}

bool CFileReport::Open(const std::string& path, std::string& error) {
    std::lock_guard lock(m_mutex);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = FormatText(Tr("보고 파일 %s을(를) 열 수 없습니다: %s"), path.c_str(),
                           ErrnoText(errno).c_str());
        return false;
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
    m_path = path;
    // Writers hold a shared lock while they append, so under the exclusive
    // one no line is half way into the file: a missing '\n' is a torn tail,
    // not another process's record in flight.
    flock(fd, LOCK_EX);
    m_tornTail = EndsInsideALine(fd);
    flock(fd, LOCK_UN);
    return true;
}

bool CFileReport::Write(const FileRecord& record, std::string& error) {
    std::string line = FileRecordLine(record);
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
        error = "the report is not open";
        return false;
    }
    if (m_tornTail) line.insert(line.begin(), '\n');
    flock(m_fd, LOCK_SH);
    ssize_t written;
    do {
        written = write(m_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const int writeErrno = errno;
    flock(m_fd, LOCK_UN);
    if (written == static_cast<ssize_t>(line.size())) {
        m_tornTail = false;
        return true;
    }
    // A second write for the rest could land after another process's line,
    // so the rest is dropped.
    if (written > 0) m_tornTail = true;
    error = "cannot write to the report " + m_path + ": " +
            (written < 0 ? ErrnoText(writeErrno).c_str() : "only part of a record was written");
    return false;
}

}  // namespace korvane
