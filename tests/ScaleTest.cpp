// A run's memory and open descriptors do not grow with the number of files:
// the same tiny picture 1,000 and 10,000 times, in 100 folders.
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 2;  // the sanitizer's runs are slower; the shape is the same
// Its quarantine keeps freed blocks resident, so its peak grows with the
// number of allocations whatever the program keeps.
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr int kScale = 10;
constexpr bool kResidentMemoryMeaningful = true;
#endif

struct RunUse {
    int status = -1;
    long peakKilobytes = 0;
    int mostDescriptors = 0;
};

int OpenDescriptors(pid_t pid) {
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!fds) return 0;
    int count = 0;
    while (readdir(fds))
        ++count;
    closedir(fds);
    return count - 2;
}

// Runs the program, sampling its descriptors until it ends; its peak
// resident memory from the kernel.
RunUse Measure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    RunUse use;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            use.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            use.peakKilobytes = usage.ru_maxrss;
            return use;
        }
        use.mostDescriptors = std::max(use.mostDescriptors, OpenDescriptors(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

RunUse RunOver(int files) {
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    MakeDir(src);
    MakeDir(dst);
    JpegRecipe recipe;
    recipe.width = 8;
    recipe.height = 8;
    const Bytes tiny = MakeJpeg(recipe);
    for (int folder = 0; folder < 100; ++folder) {
        const std::string path = src + "/f" + std::to_string(folder);
        MakeDir(path);
        for (int i = 0; i < files / 100; ++i)
            WriteBytes(path + "/p" + std::to_string(i) + ".jpg", tiny);
    }
    return Measure({KorvaneBatchPath(), "-r", "-j", "2", src, dst});
}

TEST(ScaleTest, MemoryAndDescriptorsStayFlatWithTheNumberOfFiles) {
    const RunUse few = RunOver(100 * kScale);
    const RunUse many = RunOver(1000 * kScale);
    ASSERT_EQ(few.status, 0);
    ASSERT_EQ(many.status, 0);
    RecordProperty("peak_kb_few", static_cast<int>(few.peakKilobytes));
    RecordProperty("peak_kb_many", static_cast<int>(many.peakKilobytes));
    std::printf("peak resident %ld kB / %ld kB, descriptors %d / %d\n", few.peakKilobytes,
                many.peakKilobytes, few.mostDescriptors, many.mostDescriptors);
    // Ten times the files: a few megabytes more at most, no more descriptors
    // than a folder level or two.
    if (kResidentMemoryMeaningful) {
        EXPECT_LT(many.peakKilobytes, few.peakKilobytes + 8 * 1024);
    }
    EXPECT_LE(many.mostDescriptors, few.mostDescriptors + 2);
}

}  // namespace
