/*
 * Works out once how many cores the process may use, from the affinity mask and the cgroup quota,
 * and hands out the stored number afterwards. A quota can only lower the count, and 0 from
 * CgroupQuotaCores means no limit was found.
 */
#include "process/CpuCount.h"

#include <sched.h>
#include <unistd.h>
#include <fstream>
#include <string>

namespace korvane {

namespace {

unsigned AffinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// "max 100000" means no quota; "150000 100000" allows 1.5 cores, so 2.
unsigned CgroupQuotaCores() {
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    std::string path;
    // The cgroup v2 entry has the form "0::/path"; dropping three characters leaves the path with
    // its slash.
    while (std::getline(cgroup, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0;
    std::ifstream cpuMax("/sys/fs/cgroup" + path + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(cpuMax >> quota >> period) || quota == "max" || period <= 0) return 0;
    const long long allowed = std::stoll(quota);
    if (allowed <= 0) return 0;
    // Rounding up keeps small quotas usable: 50000 of 100000 gives 149999 / 100000 = 1, not 0.
    return static_cast<unsigned>((allowed + period - 1) / period);
}

}  // namespace

unsigned AvailableCores() {
    static const unsigned cores = [] {
        unsigned count = AffinityCores();
        const unsigned quota = CgroupQuotaCores();
        if (quota > 0 && quota < count) count = quota;
        return count > 0 ? count : 1u;
    }();
    return cores;
}

}  // namespace korvane
