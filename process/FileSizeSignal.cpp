/*
 * Sets the disposition of SIGXFSZ for the whole process, threads included.
 */
#include "process/FileSizeSignal.h"

#include <csignal>

namespace korvane {

void IgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace korvane
