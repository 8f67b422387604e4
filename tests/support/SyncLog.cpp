// Loaded with LD_PRELOAD into a program under test: writes every fsync,
// fdatasync and rename of the program, in order, to the file that
// KORVANE_SYNC_LOG names, one line each:
//   fsync <inode> file|folder
//   rename <inode of the file renamed> <inode of the target folder> <new name>
// Files are named by inode, since a file made with O_TMPFILE has no name
// when it is synced.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void Log(const char* format, ...) {
    static const int fd = [] {
        const char* path = std::getenv("KORVANE_SYNC_LOG");
        return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    char line[4096 + 128];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One write per line: with O_APPEND, lines of several threads never mix.
    if (length > 0 && static_cast<size_t>(length) < sizeof line) {
        const ssize_t written = write(fd, line, static_cast<size_t>(length));
        (void)written;
    }
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void LogSync(const char* what, int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0)
        Log("%s %llu %s\n", what, static_cast<unsigned long long>(st.st_ino),
            S_ISDIR(st.st_mode) ? "folder" : "file");
}

void LogRename(int oldFolder, const char* oldName, int newFolder, const char* newName) {
    struct stat file, folder;
    const char* slash = std::strrchr(newName, '/');
    if (fstatat(oldFolder, oldName, &file, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (slash) {
        const std::string_view parent(newName, static_cast<size_t>(slash - newName));
        char path[4096];
        std::snprintf(path, sizeof path, "%.*s", static_cast<int>(parent.size()), parent.data());
        if (fstatat(newFolder, path[0] ? path : "/", &folder, 0) != 0) return;
    } else if (fstatat(newFolder, ".", &folder, 0) != 0) {
        return;
    }
    Log("rename %llu %llu %s\n", static_cast<unsigned long long>(file.st_ino),
        static_cast<unsigned long long>(folder.st_ino), slash ? slash + 1 : newName);
}

}  // namespace

extern "C" {

int fsync(int fd) {
    LogSync("fsync", fd);
    static const auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

int fdatasync(int fd) {
    LogSync("fdatasync", fd);
    static const auto next = Next<int (*)(int)>("fdatasync");
    return next(fd);
}

int rename(const char* oldName, const char* newName) {
    LogRename(AT_FDCWD, oldName, AT_FDCWD, newName);
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(oldName, newName);
}

int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) {
    LogRename(oldFolder, oldName, newFolder, newName);
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(oldFolder, oldName, newFolder, newName);
}

int renameat2(int oldFolder, const char* oldName, int newFolder, const char* newName,
              unsigned flags) {
    LogRename(oldFolder, oldName, newFolder, newName);
    static const auto next =
        Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(oldFolder, oldName, newFolder, newName, flags);
}

}  // extern "C"
