#include "cli/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace korvane {

bool PrepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open gives the lowest free number, which is fd: the ones below it
        // are open by now.
        const int null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null < 0) return false;
        if (null != fd) {
            close(null);
            return false;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

}  // namespace korvane
