#include "cluster/FileReport.h"

#include "fileio/FolderIdentity.h"
#include "fileio/OpenRegularFile.h"
#include "fileio/Paths.h"
#include "fileio/UniqueFd.h"
#include "i18n/Messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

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
    if (record.outcome == FileOutcome::Failed) {
        line["reason"] = record.reason;
        line["reason_code"] = record.reasonCode.empty() ? "other" : record.reasonCode;
    }
    line["transient"] = record.transient;
    line["bytes_in"] = record.bytesIn;
    line["bytes_out"] = record.bytesOut;
    line["width_in"] = record.widthIn;
    line["height_in"] = record.heightIn;
    line["width_out"] = record.widthOut;
    line["height_out"] = record.heightOut;
    line["ms"] = record.ms;
    if (!record.mode.empty()) line["mode"] = record.mode;
    return line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

CFileReport::~CFileReport() = default;

namespace {

bool StartsAsJpeg(int fd) {
    unsigned char start[3] = {};
    return pread(fd, start, 3, 0) == 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

// Why the opened file may not be the report; empty when it may.
std::string RefusalOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoText(errno);
    if (!S_ISREG(st.st_mode)) return NotARegularFileReason();
    if (st.st_uid != geteuid()) return Tr("다른 사용자의 파일입니다");
    if (st.st_nlink != 1) return Tr("다른 이름(하드 링크)도 있는 파일입니다");
    if (StartsAsJpeg(fd)) return Tr("JPEG 사진입니다");
    return "";
}

}  // namespace

bool CFileReport::Open(const std::string& path, std::string& error,
                       const std::vector<std::string>& runFolders) {
    auto refuse = [&](const std::string& reason) {
        error =
            FormatText(Tr("보고 파일 %s을(를) 열 수 없습니다: %s"), path.c_str(), reason.c_str());
        return false;
    };
    // The file is opened in its folder's descriptor, so the folder checked
    // is the one it lands in.
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return refuse(ErrnoText(errno));
    if (name.empty()) return refuse(ErrnoText(EISDIR));

    std::vector<DirId> trees;
    for (const std::string& runFolder : runFolders)
        if (const std::optional<DirId> id = FolderIdentity(TrimWhiteSpace(runFolder)))
            trees.push_back(*id);
    if (IsJpegName(name) && FolderLiesInTrees(folderFd.Get(), trees))
        return refuse(Tr("원본 또는 결과 폴더 안의 JPEG 파일 이름입니다"));

    // O_NOFOLLOW: a link, dangling or not, is refused rather than followed;
    // O_NONBLOCK: a FIFO or device is refused, not waited on.
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    UniqueFd fd(openat(folderFd.Get(), name.c_str(), kFlags));
    // Made by us when missing; another process that makes it first (EEXIST)
    // leaves a file to open as it is.
    for (int attempt = 0; !fd && errno == ENOENT && attempt < 3; ++attempt) {
        fd.Reset(openat(folderFd.Get(), name.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
        if (!fd && errno == EEXIST) fd.Reset(openat(folderFd.Get(), name.c_str(), kFlags));
    }
    if (!fd) {
        const int openErrno = errno;
        struct stat st;
        if (openErrno == ELOOP &&
            fstatat(folderFd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return refuse(Tr("심볼릭 링크입니다"));
        if (openErrno == ENXIO) return refuse(NotARegularFileReason());  // a socket
        return refuse(ErrnoText(openErrno));
    }
    const std::string refusal = RefusalOf(fd.Get());
    if (!refusal.empty()) return refuse(refusal);
    // Appends never block on a regular file; the flag is not needed any more.
    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);

    std::lock_guard lock(m_mutex);
    m_fd = std::move(fd);
    m_path = path;
    m_tornTail = EndsInsideALine(m_fd.Get());
    return true;
}

bool CFileReport::Write(const FileRecord& record, std::string& error) {
    std::string line = FileRecordLine(record);
    std::lock_guard lock(m_mutex);
    if (!m_fd) {
        error = "the report is not open";
        return false;
    }
    if (m_tornTail) line.insert(line.begin(), '\n');
    ssize_t written;
    do {
        written = write(m_fd.Get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const int writeErrno = errno;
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
