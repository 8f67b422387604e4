#include "cli/CommandLine.h"

#include "batch/FolderChecks.h"
#include "cluster/ShardHash.h"
#include "fileio/FolderIdentity.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"
#include "imaging/MemoryBudget.h"
#include "storage/S3Location.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace korvane {

namespace {

// Digits only, no sign, no spaces, and within unsigned range.
bool ParseUnsigned(const std::string& text, unsigned& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed > 0xFFFFFFFFull) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

bool ParseRotation(const std::string& text, int& rotation) {
    // In the order of the Rotation values.
    static const char* const kNames[] = {"0", "cw", "180", "ccw", "auto"};
    for (int i = 0; i <= RotateAuto; ++i)
        if (text == kNames[i]) {
            rotation = i;
            return true;
        }
    return false;
}

bool ParseMetadata(const std::string& text, MetadataPolicy& policy) {
    static const struct {
        const char* name;
        MetadataPolicy policy;
    } kNames[] = {{"exif", MetadataPolicy::Exif},
                  {"all", MetadataPolicy::All},
                  {"none", MetadataPolicy::None}};
    for (const auto& entry : kNames)
        if (text == entry.name) {
            policy = entry.policy;
            return true;
        }
    return false;
}

bool ParseSubsampling(const std::string& text, ChromaSubsampling& subsampling) {
    static const struct {
        const char* name;
        ChromaSubsampling value;
    } kNames[] = {{"420", ChromaSubsampling::S420},
                  {"422", ChromaSubsampling::S422},
                  {"444", ChromaSubsampling::S444}};
    for (const auto& entry : kNames)
        if (text == entry.name) {
            subsampling = entry.value;
            return true;
        }
    return false;
}

// An option that takes a value: its names for the parser, and what its value
// does to the options (false with the reason when the value is refused).
struct ValueOption {
    const char* names;
    std::function<bool(const std::string& value, CommandLineOptions& options, std::string& error)>
        apply;
};

const std::vector<ValueOption>& ValueOptions() {
    static const std::vector<ValueOption> options = {
        {"-q,--quality",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             unsigned quality = 0;
             if (!ParseUnsigned(value, quality) || quality < 1 || quality > 100) {
                 error = FormatText(
                     Tr("품질은 1부터 100까지의 정수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                     value.c_str());
                 return false;
             }
             o.settings.m_nQuality = quality;
             return true;
         }},
        {"--resize",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseUnsigned(value, o.settings.m_nSizeLimit)) {
                 error = FormatText(
                     Tr("크기는 픽셀 수를 나타내는 정수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                     value.c_str());
                 return false;
             }
             // A longer side of 0 pixels would fail every file.
             if (o.settings.m_nSizeLimit == 0) {
                 error = Tr("크기는 1 이상의 픽셀 수라야 합니다. '0'은(는) 쓸 수 없습니다");
                 return false;
             }
             o.settings.m_bResize = true;
             return true;
         }},
        {"--rotate",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseRotation(value, o.rotation)) {
                 error = FormatText(Tr("회전은 0, cw, 180, ccw, auto 가운데 하나라야 합니다. "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             return true;
         }},
        {"--metadata",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseMetadata(value, o.settings.m_metadata)) {
                 error = FormatText(Tr("메타데이터는 exif, all, none 가운데 하나라야 합니다. "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             return true;
         }},
        {"-j,--jobs",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             unsigned jobs = 0;
             if (!ParseUnsigned(value, jobs) || jobs < 1) {
                 error = FormatText(
                     Tr("동시 처리 수는 1 이상의 정수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                     value.c_str());
                 return false;
             }
             if (jobs > kMaxJobs) {
                 error =
                     FormatText(Tr("동시 처리 수는 %u 이하라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                                kMaxJobs, value.c_str());
                 return false;
             }
             o.settings.m_nJobs = jobs;
             return true;
         }},
        {"--shard",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             return ParseShardOption(value, o.settings.m_shard, error);
         }},
        {"--report",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (value.empty()) {
                 error = Tr("--report에는 파일 이름이 필요합니다");
                 return false;
             }
             o.reportPath = value;
             return true;
         }},
        {"--memory-limit",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             return ParseMemorySize(value, o.settings.m_nMemoryLimit, error);
         }},
        {"--min-saving",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             unsigned percent = 0;
             if (!ParseUnsigned(value, percent) || percent > 99) {
                 error = FormatText(Tr("최소 절약은 0부터 99까지의 정수(퍼센트)라야 합니다. "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             o.settings.m_nMinSaving = percent;
             return true;
         }},
        // Lists and logs for schedulers.
        {"--files-from",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (value.empty()) {
                 error = Tr("--files-from에는 목록 파일 이름(또는 -)이 필요합니다");
                 return false;
             }
             o.filesFrom = value;
             return true;
         }},
        {"--progress-log",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseUnsigned(value, o.progressLogSeconds) || o.progressLogSeconds < 1) {
                 error = FormatText(
                     Tr("진행 기록 간격은 1 이상의 초 수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                     value.c_str());
                 return false;
             }
             return true;
         }},
        // SOURCE or RESULT in an S3-compatible store.
        {"--s3-endpoint",
         [](const std::string& value, CommandLineOptions& o, std::string&) {
             o.s3.endpoint = value;
             return true;
         }},
        // How the quality is chosen, and how the chroma is sampled.
        {"--max-size",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseSizeValue(value, o.settings.m_target.maxBytes)) {
                 error = FormatText(Tr("최대 크기는 바이트 수라야 합니다 (예: 500k, 2M). "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             o.settings.m_target.goal = QualityGoal::MaxSize;
             return true;
         }},
        {"--target-quality",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             static const std::string kPrefix = "ssim:";
             if (value.rfind(kPrefix, 0) != 0 ||
                 !ParseSsimValue(value.substr(kPrefix.size()), o.settings.m_target.minSsim)) {
                 error = FormatText(Tr("목표 화질은 ssim:VALUE (0 < VALUE <= 1)라야 합니다. "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             o.settings.m_target.goal = QualityGoal::Ssim;
             return true;
         }},
        {"--quality-range",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseQualityRange(value, o.settings.m_target.rangeMin,
                                    o.settings.m_target.rangeMax)) {
                 error = FormatText(Tr("품질 범위는 MIN-MAX (1 <= MIN <= MAX <= 100)라야 합니다. "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             return true;
         }},
        {"--subsampling",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseSubsampling(value, o.settings.m_subsampling)) {
                 error = FormatText(Tr("색 표본화는 420, 422, 444 가운데 하나라야 합니다. "
                                       "'%s'은(는) 쓸 수 없습니다"),
                                    value.c_str());
                 return false;
             }
             return true;
         }},
    };
    return options;
}

// The texts of one folder argument's checks.
std::string NeedsValue(const std::string& option) {
    return FormatText(Tr("%s 옵션에는 값이 필요합니다"), option.c_str());
}

// CLI11's own texts are English; what it can refuse here is told in ours. A
// value option without its value names the option in front of a colon; a
// flag given a value it cannot read as yes or no is written "--flag=value".
std::string ParseErrorText(const CLI::ParseError& e, int argc, const char* const argv[]) {
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const std::string what = e.what();
        const std::string option = what.substr(0, what.find(':'));
        if (!option.empty() && option[0] == '-' && option.find(' ') == std::string::npos)
            return NeedsValue(option);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e))
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--") break;
            const size_t equals = arg.find('=');
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos)
                return FormatText(Tr("%s 옵션은 값을 받지 않습니다"),
                                  arg.substr(0, equals).c_str());
        }
    return Tr("명령줄을 읽을 수 없습니다");
}

// Every option of the command line, declared on app: flags straight into
// options, the value options' texts into values (one per ValueOptions entry).
void DeclareOptions(CLI::App& app, CommandLineOptions& options, std::vector<std::string>& values,
                    std::vector<CLI::Option*>& parsed) {
    app.set_help_flag();  // the help is our own Korean text
    app.allow_extras();   // unknown options are reported in our words below
    app.positionals_at_end(false);

    app.add_flag("-h,--help", options.showHelp);
    app.add_flag("--version", options.showVersion);
    app.add_flag("-r,--subfolders", options.settings.m_bSubfolders);
    app.add_flag("--skip-existing", options.settings.m_bSkipExisting);
    app.add_flag("--no-enlarge", options.settings.m_bNoEnlarge);
    app.add_flag("--accept-damaged", options.settings.m_bAcceptDamaged);
    app.add_flag("--no-gps", options.settings.m_bNoGps);
    app.add_flag("--strip-icc", options.settings.m_bStripIcc);
    app.add_flag("--in-place", options.inPlace);
    app.add_flag("-n,--dry-run", options.settings.m_bDryRun);
    app.add_flag("--quiet", options.quiet);
    app.add_flag("-0,--null", options.nulSeparated);

    // Lossless re-coding and progressive results.
    app.add_flag("--lossless", options.settings.m_bLossless);
    app.add_flag("--progressive", options.settings.m_bProgressive);
    app.add_flag("--trim", options.settings.m_bTrim);

    const std::vector<ValueOption>& valueOptions = ValueOptions();
    values.assign(valueOptions.size(), std::string());
    parsed.assign(valueOptions.size(), nullptr);
    for (size_t i = 0; i < valueOptions.size(); ++i)
        parsed[i] = app.add_option(valueOptions[i].names, values[i])
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // What the walk leaves out, and results not to replace. --exclude takes
    // one glob each time and may be given again; it is listed among the
    // options that take a value after the table's own.
    parsed.push_back(app.add_option("--exclude", options.settings.m_excludes)
                         ->expected(1)
                         ->allow_extra_args(false)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
    app.add_flag("--hidden", options.settings.m_bHidden);
    app.add_flag("--no-overwrite", options.settings.m_bNoOverwrite);
    app.add_flag("--s3-allow-http", options.s3.allowHttp);
}

// What cannot go with --lossless is refused before anything is read: a
// resize or a quality would need the pixels.
bool CheckLosslessOptions(const CommandLineOptions& options,
                          const std::vector<CLI::Option*>& parsed, std::string& error) {
    const BatchSettings& settings = options.settings;
    if (settings.m_bTrim && !settings.m_bLossless) {
        error = Tr("--trim은 --lossless와 함께만 쓸 수 있습니다");
        return false;
    }
    if (!settings.m_bLossless) return true;
    if (settings.m_target.Searches()) {
        error =
            Tr("--lossless는 --max-size나 --target-quality와 함께 쓸 수 없습니다: 무손실 "
               "모드에는 고를 품질이 없습니다");
        return false;
    }
    if (settings.m_bResize) {
        error =
            Tr("--lossless는 --resize와 함께 쓸 수 없습니다: 무손실 모드는 픽셀을 바꾸지 "
               "않습니다");
        return false;
    }
    const std::vector<ValueOption>& valueOptions = ValueOptions();
    for (size_t i = 0; i < valueOptions.size(); ++i)
        if (std::string(valueOptions[i].names) == "-q,--quality" && parsed[i]->count() > 0) {
            error =
                Tr("--lossless는 --quality와 함께 쓸 수 없습니다: 무손실 모드는 원본의 "
                   "계수를 그대로 씁니다");
            return false;
        }
    return true;
}

}  // namespace

std::vector<OptionName> OptionNames() {
    CLI::App app("korvane-batch");
    CommandLineOptions options;
    std::vector<std::string> values;
    std::vector<CLI::Option*> parsed;
    DeclareOptions(app, options, values, parsed);
    std::vector<OptionName> names;
    for (const CLI::Option* option : app.get_options()) {
        const bool takesValue = std::find(parsed.begin(), parsed.end(), option) != parsed.end();
        for (const std::string& name : option->get_snames())
            names.push_back({"-" + name, takesValue});
        for (const std::string& name : option->get_lnames())
            names.push_back({"--" + name, takesValue});
    }
    return names;
}

bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error) {
    CLI::App app("korvane-batch");
    std::vector<std::string> values;
    std::vector<CLI::Option*> parsed;
    DeclareOptions(app, options, values, parsed);
    const std::vector<ValueOption>& valueOptions = ValueOptions();

    std::vector<std::string> folders;
    app.add_option("folders", folders);

    // "--name=" names an empty value, which no option takes; before "--" only.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=') {
            error = NeedsValue(arg.substr(0, arg.size() - 1));
            return false;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        error = ParseErrorText(e, argc, argv);
        return false;
    }
    for (const std::string& extra : app.remaining()) {
        // CLI11 leaves "--" itself among the extras; what followed it is positional.
        if (extra != "--" && !extra.empty() && extra[0] == '-') {
            error = FormatText(Tr("알 수 없는 옵션입니다: %s"), extra.c_str());
            return false;
        }
    }
    for (size_t i = 0; i < valueOptions.size(); ++i)
        if (parsed[i]->count() > 0 && !valueOptions[i].apply(values[i], options, error))
            return false;

    if (options.showHelp || options.showVersion) return true;
    const auto given = [&](const char* longName) {
        return std::any_of(parsed.begin(), parsed.end(), [&](const CLI::Option* o) {
            return o->count() > 0 && o->check_lname(longName);
        });
    };
    if (given("max-size") && given("target-quality")) {
        error = Tr("--max-size와 --target-quality는 함께 쓸 수 없습니다");
        return false;
    }
    if (given("quality-range") && !options.settings.m_target.Searches()) {
        error = Tr("--quality-range는 --max-size나 --target-quality와 함께만 쓸 수 있습니다");
        return false;
    }
    if (options.settings.m_bNoEnlarge && !options.settings.m_bResize) {
        error = Tr("--no-enlarge는 --resize와 함께만 쓸 수 있습니다");
        return false;
    }
    if (options.nulSeparated && options.filesFrom.empty()) {
        error = Tr("-0은 --files-from과 함께만 쓸 수 있습니다");
        return false;
    }
    if (!CheckLosslessOptions(options, parsed, error)) return false;
    if (folders.size() != 2) {
        error = folders.size() < 2 ? Tr("SOURCE 폴더와 RESULT 폴더가 필요합니다")
                                   : Tr("인수가 너무 많습니다: SOURCE와 RESULT만 주십시오");
        return false;
    }
    if (TrimWhiteSpace(folders[0]).empty() || TrimWhiteSpace(folders[1]).empty()) {
        error = Tr("SOURCE와 RESULT는 비어 있으면 안 됩니다");
        return false;
    }
    options.settings.m_strSourceFolder = folders[0];
    options.settings.m_strResultFolder = folders[1];
    return true;
}

// The one local folder of a run whose other side is in a store.
bool CheckLocalSide(const CommandLineOptions& options, bool sourceInStore, std::string& error,
                    bool* resultMissing) {
    if (!sourceInStore)
        return CheckOneFolder(options.settings.m_strSourceFolder, true, error) == FolderCheck::Ok;
    const std::string& result = options.settings.m_strResultFolder;
    FolderCheck check = CheckOneFolder(result, false, error);
    if (check == FolderCheck::ResultMissing) {
        if (options.settings.m_bDryRun) {
            if (resultMissing) *resultMissing = true;
            return true;
        }
        if (!MakeResultFolder(result, error)) return false;
        check = CheckOneFolder(result, false, error);
    }
    return check == FolderCheck::Ok;
}

bool CheckFolders(const CommandLineOptions& options, std::string& error, bool* resultMissing) {
    const bool sourceInStore = storage::IsS3Url(TrimWhiteSpace(options.settings.m_strSourceFolder));
    const bool resultInStore = storage::IsS3Url(TrimWhiteSpace(options.settings.m_strResultFolder));
    if (sourceInStore && resultInStore) return true;
    if (sourceInStore || resultInStore)
        return CheckLocalSide(options, sourceInStore, error, resultMissing);
    FolderCheck check = CheckRunFolders(options.settings.m_strSourceFolder,
                                        options.settings.m_strResultFolder, options.inPlace, error);
    // A missing RESULT is made, with its parents; a dry run only says so.
    if (check == FolderCheck::ResultMissing) {
        if (options.settings.m_bDryRun) {
            if (resultMissing) *resultMissing = true;
            return true;
        }
        if (!MakeResultFolder(options.settings.m_strResultFolder, error)) return false;
        check = CheckRunFolders(options.settings.m_strSourceFolder,
                                options.settings.m_strResultFolder, options.inPlace, error);
    }
    return check == FolderCheck::Ok;
}

std::string UsageText() {
    // One catalogue entry per paragraph or option, so that a new option adds
    // one entry instead of changing the whole text.
    static const char* const kParts[] = {
        TrNoop("사용법: korvane-batch [옵션] SOURCE RESULT\n"),
        "\n",
        TrNoop("SOURCE 폴더의 JPEG 파일(.jpg, .jpeg)을 다시 압축하여 같은 이름으로 RESULT 폴더에\n"
               "저장합니다. RESULT 폴더가 없으면 만듭니다. 원본 파일은 바뀌지 않습니다.\n"),
        "\n",
        TrNoop("옵션:\n"),
        TrNoop("  -q, --quality N     저장 품질 (1-100, 기본 80)\n"),
        TrNoop("  -r, --subfolders    하위 폴더도 처리하고 결과 폴더에 같은 구조를 만듭니다\n"),
        TrNoop("      --resize N      긴 변을 N 픽셀로 맞춥니다 (Lanczos-3)\n"),
        TrNoop(
            "      --no-enlarge    --resize와 함께: 긴 변이 이미 N 이하인 사진은 그대로 둡니다\n"),
        TrNoop(
            "      --rotate R      회전: 0, cw (시계 방향 90도), 180, ccw (반시계 방향 90도),\n"),
        TrNoop("                      auto (Exif 방향 태그대로 바로 세우고 태그를 1로)\n"),
        TrNoop("      --metadata M    옮길 메타데이터: exif (기본: Exif와 색 프로필),\n"
               "                      all (XMP, IPTC, 주석 등도), none (색 프로필만)\n"),
        TrNoop("      --no-gps        옮기는 Exif와 XMP에서 GPS 위치만 뺍니다\n"),
        TrNoop("      --strip-icc     색 프로필을 옮기지 않습니다 (none에서도)\n"),
        TrNoop("  -j, --jobs N        동시에 처리할 파일 수 (기본: 쓸 수 있는 코어 수)\n"),
        TrNoop("      --memory-limit SIZE\n"
               "                      동시에 처리하는 파일들이 함께 쓸 메모리 (예: 2G; 기본: 물리\n"
               "                      메모리, RLIMIT_AS, cgroup 한도 중 가장 작은 값의 60%)\n"),
        TrNoop(
            "      --accept-damaged  잘리거나 손상된 파일도 라이브러리가 고친 대로 처리합니다\n"),
        TrNoop("  -h, --help          이 도움말을 보여 줍니다\n"),
        TrNoop("      --version       버전을 보여 줍니다\n"),
        TrNoop("      --shard K/N     파일을 N 몫으로 나누어 K번째 몫만 처리합니다 (0 <= K < N)\n"),
        TrNoop("      --skip-existing 원본과 수정 시각이 같은 결과가 이미 있으면 건너뜁니다\n"),
        TrNoop("      --report FILE   파일마다 결과를 JSON 한 줄로 FILE 끝에 덧붙입니다\n"),
        TrNoop("      --in-place      RESULT가 SOURCE와 같은 폴더여도 실행합니다: 원본 파일이\n"
               "                      다시 압축된 파일로 바뀝니다\n"),
        TrNoop("  -n, --dry-run       파일마다 무엇을 할지와 합계만 보여 주고, 아무것도 쓰지\n"
               "                      않습니다 (RESULT 폴더도 만들지 않습니다)\n"),
        TrNoop("      --min-saving PCT\n"
               "                      크기 변경과 회전이 없을 때, 새로 압축한 것이 원본보다 PCT%\n"
               "                      이상 작지 않으면 원본을 그대로 씁니다 (0-99, 기본 0)\n"),
        TrNoop("      --quiet         요약의 첫 줄과 실패, 경고만 보여 줍니다\n"),
        TrNoop("      --files-from LIST\n"
               "                      폴더를 훑지 않고 LIST에 적힌 파일만 그 순서대로 처리합니다:\n"
               "                      한 줄에 SOURCE 안의 상대 경로 하나 (-: 표준 입력)\n"),
        TrNoop("  -0, --null          --files-from의 이름이 줄 대신 NUL 바이트로 끝납니다\n"),
        TrNoop("      --progress-log SECONDS\n"
               "                      SECONDS초마다 진행 상황을 key=value 한 줄로 표준 오류에\n"
               "                      씁니다 (표준 오류가 터미널이 아니면 60초마다 저절로)\n"),
        TrNoop(
            "      --max-size SIZE 결과 파일(메타데이터와 뒤에 붙은 그림 포함)이 SIZE 이하가 되는\n"
            "                      가장 높은 품질을 고릅니다 (예: 500k, 2M; k = 1024)\n"),
        TrNoop("      --target-quality ssim:VALUE\n"
               "                      밝기 SSIM이 VALUE 이상인 가장 낮은 품질을 고릅니다\n"),
        TrNoop("      --quality-range MIN-MAX\n"
               "                      위 두 옵션이 고르는 품질의 범위 (기본 40-95)\n"),
        TrNoop("      --subsampling S 색 표본화: 420 (기본), 422, 444\n"),
        TrNoop(
            "      --lossless      픽셀을 하나도 바꾸지 않고 원본의 DCT 계수를 최적 허프만 표로\n"
            "                      다시 씁니다; 회전은 블록 단위로 (--resize, --quality와 함께\n"
            "                      쓸 수 없습니다)\n"),
        TrNoop("      --progressive   결과를 프로그레시브 JPEG으로 씁니다 (--lossless와 함께도)\n"),
        TrNoop("      --trim          --lossless와 함께: MCU의 정수배가 아니라 정확히 회전할 수\n"
               "                      없는 사진은 가장자리의 불완전한 블록을 잘라 내고 회전합니다\n"
               "                      (기본: 그대로 둡니다)\n"),
        TrNoop(
            "      --exclude GLOB  이름이나 SOURCE 아래 경로가 GLOB에 맞는 파일과 폴더를 뺍니다\n"
            "                      (여러 번 줄 수 있습니다)\n"),
        TrNoop("      --hidden        점으로 시작하는 숨긴 파일과 폴더도 처리합니다\n"),
        TrNoop("      --no-overwrite  이 프로그램이 만들지 않은(원본의 시각이 찍히지 않은) 결과는\n"
               "                      바꾸지 않고 그대로 둡니다\n"),
        TrNoop("      --s3-endpoint URL\n"
               "                      s3://BUCKET/PREFIX인 SOURCE나 RESULT의 S3 호환 저장소 주소\n"
               "                      (기본: AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL)\n"),
        TrNoop("      --s3-allow-http 루프백이 아닌 주소에도 암호화하지 않은 HTTP를 씁니다\n"),
        "\n",
        TrNoop("SOURCE와 RESULT는 s3://BUCKET/PREFIX일 수도 있습니다. 자격 증명은\n"
               "AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (AWS_SESSION_TOKEN) 또는\n"
               "~/.aws/credentials의 AWS_PROFILE에서, 지역은 AWS_REGION에서 읽습니다.\n"),
        TrNoop("끝 상태: 0 모든 파일 처리, 1 일부 파일 실패, 2 잘못된 명령줄.\n"),
        TrNoop(
            "75: 실패가 모두 일시적인 것(RESULT의 디스크 가득 참, 할당량 초과, 닿지 않거나\n"
            "재시도 끝에도 실패하는 객체 저장소)뿐이라 나중에 다시 실행하면 끝낼 수 있습니다.\n"),
        TrNoop("Ctrl-C 한 번: 처리 중인 파일을 모두 마치고 멈춥니다. 두 번: 바로 끝냅니다.\n"),
        TrNoop("SIGTERM과 SIGHUP은 Ctrl-C와 같습니다.\n"),
        TrNoop("SOURCE를 읽을 수 없거나 RESULT에 쓸 수 없으면 파일을 읽기 전에 2로, 멈춘 실행은\n"
               "130으로 끝납니다.\n"),
    };
    std::string text;
    for (const char* part : kParts)
        text += part[0] == '\n' ? part : Tr(part);
    return text;
}

}  // namespace korvane
