#include "KorvaneVersion.h"
#include "cli/CommandLine.h"
#include "cli/TerminalHost.h"
#include "i18n/Messages.h"

#include <csignal>
#include <cstdio>

namespace {

std::atomic<int>* g_jobState = nullptr;

// The first Ctrl-C asks the engine to stop after the files in flight; the
// handler resets itself, so a second one ends the program at once.
void RequestStop(int) {
    if (g_jobState) g_jobState->store(korvane::StopRequested);
}

void InstallStopHandler(std::atomic<int>& jobState) {
    g_jobState = &jobState;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace korvane;
    SelectLanguage();
    CommandLineOptions options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "korvane-batch: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (options.showHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::puts("korvane-batch " KORVANE_VERSION);
        return 0;
    }

    if (!CheckFolders(options, error)) {
        std::fprintf(stderr, "korvane-batch: %s\n", error.c_str());
        return 2;
    }

    CTerminalHost host(options.rotation);
    static_cast<BatchSettings&>(host) = options.settings;
    InstallStopHandler(host.m_jobState);
    host.RunBatch();
    if (host.Stopped()) return 130;
    return host.AllProcessed() ? 0 : 1;
}
