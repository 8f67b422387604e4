#include "KorvaneVersion.h"
#include "batch/FailureKind.h"
#include "batch/ListWalk.h"
#include "cli/CommandLine.h"
#include "cli/OptionDocs.h"
#include "cli/StandardStreams.h"
#include "cli/StopSignals.h"
#include "cli/TerminalHost.h"
#include "cli/TerminalText.h"
#include "cluster/FileReport.h"
#include "i18n/Messages.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// EX_TEMPFAIL of sysexits.h: try again later.
constexpr int kExitTransient = 75;

// A store that does not answer leaves the run no file to record: the report
// gets one record for the tree that did not answer, transient, so that what
// reads the report sees why the run did nothing and that it may try again.
void RecordUnreachableStore(const korvane::CommandLineOptions& options,
                            const korvane::StoreProblem& problem) {
    using namespace korvane;
    if (options.reportPath.empty() || options.settings.m_bDryRun) return;
    CFileReport report;
    std::string error;
    if (!report.Open(options.reportPath, error,
                     {options.settings.m_strSourceFolder, options.settings.m_strResultFolder})) {
        std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(error).c_str());
        return;
    }
    FileRecord record;
    record.path = problem.tree;
    record.outcome = FileOutcome::Failed;
    record.reason = problem.error;
    record.reasonCode = ReasonCode(FailureKind::StorageDown);
    record.transient = true;
    if (!report.Write(record, error))
        std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(error).c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace korvane;
    // First of all: nothing may be opened as descriptor 0, 1 or 2.
    if (!PrepareStandardStreams()) return 2;
    SelectLanguage();
    CommandLineOptions options;
    std::string error;
    // The build's request for the texts made from the option table.
    static const std::string kPrintOptions = "--print-options=";
    if (argc == 2 && std::string(argv[1]).rfind(kPrintOptions, 0) == 0) {
        std::string text;
        if (!PrintOptions(argv[1] + kPrintOptions.size(), text, error)) {
            std::fprintf(stderr, "korvane-batch: %s\n", error.c_str());
            return 2;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (!ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, Tr("korvane-batch: %s (--help로 도움말을 보십시오)"),
                     TerminalText(error).c_str());
        std::fputc('\n', stderr);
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

    bool resultMissing = false;
    if (!CheckFolders(options, error, &resultMissing)) {
        std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(error).c_str());
        return 2;
    }
    if (resultMissing) {
        std::fprintf(stderr,
                     Tr("korvane-batch: 결과 폴더가 없습니다. 실제로 실행하면 만듭니다: %s"),
                     TerminalText(options.settings.m_strResultFolder).c_str());
        std::fputc('\n', stderr);
    }

    // A SOURCE or RESULT in a store: credentials, endpoint and one request
    // each, before any file is read.
    StoreProblem storeProblem;
    switch (ConnectStores(options.settings, options.rotation, options.s3, options.inPlace,
                          storeProblem)) {
        case StoreCheck::Ok:
            break;
        case StoreCheck::Refused:
            std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(storeProblem.error).c_str());
            return 2;
        case StoreCheck::Transient:
            std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(storeProblem.error).c_str());
            RecordUnreachableStore(options, storeProblem);
            return kExitTransient;
    }

    if (!options.filesFrom.empty()) {
        auto names = std::make_shared<std::vector<std::string>>();
        if (!ReadFileList(options.filesFrom, options.nulSeparated, *names, error)) {
            std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(error).c_str());
            return 2;
        }
        options.settings.m_fileList = std::move(names);
    }

    CTerminalHost host(options.rotation, options.quiet);
    static_cast<BatchSettings&>(host) = options.settings;
    host.SetProgressLog(options.progressLogSeconds);
    CFileReport report;
    // A dry run writes nothing, not even the report.
    if (!options.reportPath.empty() && !options.settings.m_bDryRun) {
        const std::vector<std::string> runFolders = {options.settings.m_strSourceFolder,
                                                     options.settings.m_strResultFolder};
        if (!report.Open(options.reportPath, error, runFolders)) {
            std::fprintf(stderr, "korvane-batch: %s\n", TerminalText(error).c_str());
            return 2;
        }
        host.SetFileReport(&report);
    }
    InstallStopSignals(host.m_jobState, StopRequested);
    if (!host.RunBatch()) return 2;  // the run did not start; the host said why
    if (options.settings.m_bDryRun)
        return host.Totals().stopped ? 130 : host.Totals().failed > 0 ? 1 : 0;
    if (host.Stopped()) return 130;
    if (host.AllProcessed() && !host.HadProblem()) return 0;
    // Only failures that may pass by themselves: a scheduler may run it again.
    const RunTotals& totals = host.Totals();
    if (!host.HadProblem() && totals.failed > 0 && totals.failed == totals.failedTransient)
        return kExitTransient;
    return 1;
}
