/*
 * Checks a run's private temporary folder: made under TMPDIR, marked as in use by a lock on a file
 * inside it, removed with its object, and swept by RemoveStaleFolders when an earlier run left it
 * behind. TmpDirSetting has to be built before the CRunTempFolder it is meant to steer. SmallTmpfs
 * supplies read-only and full file systems, and the sweep case plants folders by hand in several
 * states and counts what goes.
 */
#include "batch/TempFolder.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

using namespace korvane;

namespace {

// TMPDIR set for the life of the object.
class TmpDirSetting {
public:
    explicit TmpDirSetting(const std::string& value) {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (old) m_old = old;
        // The old value is copied before this call, since setenv may invalidate the pointer getenv
        // returned.
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirSetting() {
        // m_had keeps an unset TMPDIR apart from one set to an empty string.
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TmpDirSetting(const TmpDirSetting&) = delete;
    TmpDirSetting& operator=(const TmpDirSetting&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// A tmpfs mounted on a folder of its own, unmounted when the object goes.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& options) : m_path(m_dir / "mnt") {
        MakeDir(m_path);
        // Mounting needs privileges, so a refusal is only recorded and the test can skip.
        m_mounted = mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // Runs before the members are destroyed, so the mount is gone by the time m_dir removes the
    // folder beneath it.
    ~SmallTmpfs() {
        if (m_mounted) umount(m_path.c_str());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }
    bool Remount(unsigned long flags) {
        return mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | flags, nullptr) == 0;
    }

private:
    // Must stay declared before m_path, whose initialiser uses it.
    TempDir m_dir;
    std::string m_path;
    bool m_mounted = false;
};

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RunTempFolder, IsMadeLockedAndRemoved) {
    TempDir root;
    TmpDirSetting setting(root.path());
    std::string folder;
    {
        CRunTempFolder temp;
        ASSERT_TRUE(temp.Ok()) << temp.Error();
        folder = std::filesystem::path(temp.FilePath()).parent_path().string();
        EXPECT_EQ(folder.rfind(root / ("korvane-" + std::to_string(getpid()) + "-"), 0), 0u);
        // The run's lock is held: nobody takes it for a stale folder.
        const int lock = open((folder + "/lock").c_str(), O_RDONLY);
        // This open makes a new open file description, so flock conflicts with the run's lock even
        // inside one process; a duplicated descriptor would share the lock and succeed.
        ASSERT_GE(lock, 0);
        EXPECT_NE(flock(lock, LOCK_EX | LOCK_NB), 0);
        close(lock);
        EXPECT_EQ(CRunTempFolder::RemoveStaleFolders(root.path()), 0);
    }
    EXPECT_FALSE(FileExists(folder));
}

TEST(RunTempFolder, AMissingTemporaryFolderStopsTheRunWithItsReason) {
    TmpDirSetting setting("/nonexistent");
    const CRunTempFolder temp;
    EXPECT_FALSE(temp.Ok());
    EXPECT_NE(temp.Error().find("/nonexistent"), std::string::npos) << temp.Error();
    EXPECT_NE(temp.Error().find("그런 파일이나 폴더가 없음"), std::string::npos) << temp.Error();
}

TEST(RunTempFolder, AReadOnlyOrFullTemporaryFolderStopsTheRun) {
    {
        // 1m leaves room to spare, so the failure below comes from the read-only flag and not from
        // lack of space.
        SmallTmpfs readOnly("size=1m");
        if (!readOnly.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        ASSERT_TRUE(readOnly.Remount(MS_RDONLY));
        TmpDirSetting setting(readOnly.Path());
        const CRunTempFolder temp;
        EXPECT_FALSE(temp.Ok());
        EXPECT_NE(temp.Error().find("읽기 전용 파일 시스템"), std::string::npos) << temp.Error();
    }
    {
        SmallTmpfs full("size=64k");
        ASSERT_TRUE(full.Mounted());
        // Fill every block.
        const int fd = open((full.Path() + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<char> block(4096, 'x');
        // 64k holds sixteen blocks of 4096 bytes; once they are used up, write returns -1 and the
        // loop ends.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        TmpDirSetting setting(full.Path());
        {
            const CRunTempFolder temp;
            EXPECT_FALSE(temp.Ok());
            EXPECT_NE(temp.Error().find("장치에 남은 공간이 없음"), std::string::npos)
                << temp.Error();
        }
        // A constructor that fails halfway must take back whatever it had already made.
        EXPECT_EQ(Entries(full.Path()), std::vector<std::string>{"filler"});
    }
}

// A folder as an earlier run leaves it, with its lock file or without.
std::string MakeRunFolder(const std::string& root, const std::string& name, bool withLock) {
    const std::string folder = root + "/" + name;
    MakeDir(folder);
    WriteText(folder + "/tempfileforkorvane", "half");
    // The file exists but nobody holds a lock on it, as after a killed run: the kernel drops a
    // flock when its holder ends.
    if (withLock) WriteText(folder + "/lock", "1\n");
    return folder;
}

pid_t DeadPid() {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    if (pid == 0) _exit(0);
    // Reaps the child; until then it would remain as a zombie and its id would still count as
    // existing.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(RunTempFolder, RemovesOnlyStaleFoldersOfThisUser) {
    TempDir root;
    const std::string dead = std::to_string(DeadPid());
    // The parent of the test process serves as a live process other than this one.
    const std::string alive = std::to_string(getppid());
    MakeRunFolder(root.path(), "korvane-" + dead + "-aaaaaa", true);    // lock free
    MakeRunFolder(root.path(), "korvane-" + dead + "-bbbbbb", false);   // process gone
    MakeRunFolder(root.path(), "korvane-" + alive + "-cccccc", false);  // process alive
    const std::string held = MakeRunFolder(root.path(), "korvane-" + dead + "-dddddd", true);
    const std::string foreign = MakeRunFolder(root.path(), "korvane-" + dead + "-eeeeee", true);
    // Giving the folder to another user needs root.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    MakeRunFolder(root.path(), "korvane-test-XXXXXX", true);  // not a run's name
    // Seven characters after the last dash, where the folders that are swept have six.
    MakeRunFolder(root.path(), "korvane-" + dead + "-toolong", true);
    // The name fits a run's folder, but it is a link, which the sweep must neither follow nor
    // remove.
    std::filesystem::create_directory_symlink(held, root / ("korvane-" + dead + "-ffffff"));

    const int lock = open((held + "/lock").c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);  // a run that is still going
    // Only -aaaaaa and -bbbbbb go; the lock has to stay held until after this call, or -dddddd
    // would count as stale too.
    EXPECT_EQ(CRunTempFolder::RemoveStaleFolders(root.path()), 2);
    close(lock);
    // Sorted as Entries sorts, whatever digits the two process ids have.
    std::vector<std::string> kept = {"korvane-" + alive + "-cccccc", "korvane-" + dead + "-dddddd",
                                     "korvane-" + dead + "-eeeeee",  "korvane-" + dead + "-ffffff",
                                     "korvane-" + dead + "-toolong", "korvane-test-XXXXXX"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Entries(root.path()), kept);
}

}  // namespace
