#include "cli/CommandLine.h"
#include "cli/StopSignals.h"
#include "cli/TerminalHost.h"

#include <cstdio>

int main(int argc, char* argv[]) {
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

    CTerminalHost host(options.rotation);
    host.m_strSourceFolder = options.sourceFolder;
    host.m_strResultFolder = options.resultFolder;
    host.m_nQuality = options.quality;
    host.m_bResize = options.resize;
    host.m_nSizeLimit = options.sizeLimit;
    host.m_bSubfolders = options.subfolders;
    InstallStopSignals(host.m_jobState, StopRequested);
    host.RunBatch();
    return host.AllProcessed() ? 0 : 1;
}
