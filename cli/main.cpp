#include "KorvaneVersion.h"
#include "cli/CommandLine.h"
#include "cli/StopSignals.h"
#include "cli/TerminalHost.h"
#include "i18n/Messages.h"

#include <cstdio>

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

    CTerminalHost host(options.rotation);
    static_cast<BatchSettings&>(host) = options.settings;
    InstallStopSignals(host.m_jobState, StopRequested);
    if (!host.RunBatch()) return 2;  // the run did not start; the host said why
    return host.AllProcessed() ? 0 : 1;
}
