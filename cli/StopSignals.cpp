#include "cli/StopSignals.h"

#include "fileio/RemovalRegistry.h"
#include "process/FileSizeSignal.h"

#include <unistd.h>
#include <csignal>

namespace korvane {

namespace {

std::atomic<int>* g_jobState = nullptr;
int g_stopValue = 0;
std::atomic<int> g_signalsSeen{0};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: the paths to remove were prepared by their
// owners before any signal could come.
void OnStopSignal(int signal) {
    if (g_signalsSeen.fetch_add(1) == 0) {
        if (g_jobState) g_jobState->store(g_stopValue);
        return;
    }
    removal::RemoveRegisteredNow();
    // Ends with the signal's own status, as the shell expects of Ctrl-C.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

void InstallStopSignals(std::atomic<int>& jobState, int stopValue) {
    static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");
    g_jobState = &jobState;
    g_stopValue = stopValue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);  // one handler at a time
    for (const int signal : kStopSignals)
        sigaction(signal, &action, nullptr);

    IgnoreFileSizeSignal();
}

}  // namespace korvane
