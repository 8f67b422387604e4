/*
 * Holds the single table of command-line options that the help, the manual pages and the bash
 * completion are built from, and the code that turns an option's text into a setting. A row that
 * takes a value points at a handler, which checks the text and writes into CommandLineOptions, or
 * returns false with a sentence in error. A flag's row has a small function instead that returns a
 * reference to the bool it stands for. Handlers look at one value at a time and meet only in the
 * options object, so a rule that joins two options is not checked here. The table's texts are
 * stored untranslated and translated at the time they are printed.
 */
#include "cli/OptionTable.h"

#include "cluster/ShardHash.h"
#include "i18n/Messages.h"
#include "imaging/MemoryBudget.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace korvane {

namespace {

// Digits only, no sign, no spaces, and within unsigned range.
bool ParseUnsigned(const std::string& text, unsigned& value) {
    // strtoull alone is too lenient: it skips leading spaces, takes a sign ("-1" would wrap to a
    // huge number) and stops quietly at the first odd character, so "80x" would read as 80. Empty
    // text needs its own test, since find_first_not_of finds nothing wrong in it and strtoull
    // would give 0. Leading zeros pass: "080" is 80.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    // The base is fixed at 10; base 0 would read "010" as octal 8.
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    // Two limits: a number too big for unsigned long long sets errno, and one that fits there but
    // not in 32 bits is caught by the comparison. 4294967295 passes, 4294967296 does not.
    if (errno != 0 || parsed > 0xFFFFFFFFull) return false;
    // Reached only for an accepted number, so after false the caller's variable keeps what it had.
    // This matters to ApplyResize and ApplyProgressLog, which pass a field of the options
    // directly.
    value = static_cast<unsigned>(parsed);
    return true;
}

// One of a few names, each for a value.
template <typename Value>
struct NamedValue {
    // Compared as text, even where it looks like a number: "0" and "180" are names of rotations,
    // "00" is not.
    const char* name;
    Value value;
};

// The array comes by reference so that N is deduced and a longer list needs no count. Value is
// deduced from the array and from the target, and the two must agree exactly: this is why the
// rotations are listed as NamedValue<int>, the type of CommandLineOptions::rotation.
template <typename Value, size_t N>
bool ParseNamed(const std::string& text, const NamedValue<Value> (&names)[N], Value& value) {
    // A linear search is enough for lists of three to five names. The match is exact and case
    // counts: "cw" is found, "CW" and "c" are not.
    for (const NamedValue<Value>& entry : names)
        if (text == entry.name) {
            // The only write to the caller's variable, which is usually a field of the options; a
            // text that matches nothing leaves the earlier setting or default in place.
            value = entry.value;
            return true;
        }
    // Also the result for an empty text, as no list here has an empty name. The caller words the
    // error, because only it knows which names to offer.
    return false;
}

// Refuses a value: the reason into error, false.
bool Refuse(std::string& error, std::string reason) {
    // Taken by value, so a plain text from Tr converts to a string on the way in and is then
    // moved, not copied again.
    error = std::move(reason);
    // A constant result, so that a handler can set the reason and leave in one return statement.
    return false;
}

// What the value options do with their values.

bool ApplyQuality(const std::string& value, CommandLineOptions& o, std::string& error) {
    // A local takes the number first: "0" or "101" is a well-formed number and would otherwise
    // stand in m_nQuality although it was refused.
    unsigned quality = 0;
    // The range is compared only when the parse succeeded. The message spells out 1 and 100
    // instead of printing the constants, so a change to either constant has to be made in the text
    // and its translations too.
    if (!ParseUnsigned(value, quality) || quality < kLowestQuality || quality > kHighestQuality)
        return Refuse(
            error,
            FormatText(Tr("품질은 1부터 100까지의 정수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                       value.c_str()));
    // Stores the quality alone and leaves m_target as it is: the quality searched for by
    // --max-size or --target-quality is a separate setting.
    o.settings.m_nQuality = quality;
    return true;
}

// Two fields belong together here: the length of the longer side and the switch that turns
// resizing on. Zero has its own message, since it is a proper integer and the first message would
// not tell the user what is wrong. There is no upper bound beyond the range of unsigned.
bool ApplyResize(const std::string& value, CommandLineOptions& o, std::string& error) {
    // Parses straight into the setting. Text that is no number leaves the field alone; "0" is
    // written and then refused by the next test.
    if (!ParseUnsigned(value, o.settings.m_nSizeLimit))
        return Refuse(
            error,
            FormatText(Tr("크기는 픽셀 수를 나타내는 정수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                       value.c_str()));
    // A longer side of 0 pixels would fail every file.
    if (o.settings.m_nSizeLimit == 0)
        return Refuse(error, Tr("크기는 1 이상의 픽셀 수라야 합니다. '0'은(는) 쓸 수 없습니다"));
    // Set last, so a refused value never turns resizing on. Whether --no-enlarge was given is not
    // looked at, which lets the two options come in either order.
    o.settings.m_bResize = true;
    return true;
}

// Accepts the five names below and writes the matching constant into o.rotation, which is kept
// beside the settings and not in them. "90" is refused, because a quarter turn must name its
// direction: "cw" or "ccw".
bool ApplyRotation(const std::string& value, CommandLineOptions& o, std::string& error) {
    // The same names stand in the words of the table's rotate row, which the completion offers,
    // and in its help and manual. A name added only here would be accepted but never suggested or
    // described.
    static const NamedValue<int> kNames[] = {{"0", RotateNone},
                                             {"cw", RotateCW},
                                             {"180", RotateHalf},
                                             {"ccw", RotateCCW},
                                             {"auto", RotateAuto}};
    if (!ParseNamed(value, kNames, o.rotation))
        return Refuse(error, FormatText(Tr("회전은 0, cw, 180, ccw, auto 가운데 하나라야 합니다. "
                                           "'%s'은(는) 쓸 수 없습니다"),
                                        value.c_str()));
    // "0" ends here as well: it is a valid choice that writes RotateNone, the default, and so
    // undoes a rotation set before it.
    return true;
}

// Maps the policy's name to MetadataPolicy. The location and the colour profile have flags of
// their own, --no-gps and --strip-icc, so they do not appear as policies here.
bool ApplyMetadata(const std::string& value, CommandLineOptions& o, std::string& error) {
    // Kept in step by hand with "exif all none" in the metadata row, from which the completion
    // takes its suggestions.
    static const NamedValue<MetadataPolicy> kNames[] = {{"exif", MetadataPolicy::Exif},
                                                        {"all", MetadataPolicy::All},
                                                        {"none", MetadataPolicy::None}};
    if (!ParseNamed(value, kNames, o.settings.m_metadata))
        return Refuse(error, FormatText(Tr("메타데이터는 exif, all, none 가운데 하나라야 합니다. "
                                           "'%s'은(는) 쓸 수 없습니다"),
                                        value.c_str()));
    // m_metadata was already written by ParseNamed, so nothing is left to store.
    return true;
}

// Refuses in two steps so that the user learns which limit was missed: the first message covers
// text that is no number and 0, the second names the largest count allowed. A number beyond the
// range of unsigned, such as 5000000000, fails in ParseUnsigned and so gets the first message.
bool ApplyJobs(const std::string& value, CommandLineOptions& o, std::string& error) {
    // Both tests run on this local, so m_nJobs changes only for a count from 1 to kMaxJobs.
    unsigned jobs = 0;
    if (!ParseUnsigned(value, jobs) || jobs < 1)
        return Refuse(
            error,
            FormatText(Tr("동시 처리 수는 1 이상의 정수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                       value.c_str()));
    // kMaxJobs is printed with %u, so this message follows the constant; the manual text of the
    // jobs row has the limit written out and does not.
    if (jobs > kMaxJobs)
        return Refuse(error,
                      FormatText(Tr("동시 처리 수는 %u 이하라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                                 kMaxJobs, value.c_str()));
    // Without the option m_nJobs keeps its default, as no value of the option, not even 0, asks
    // for the automatic count.
    o.settings.m_nJobs = jobs;
    return true;
}

// Hands the K/N text, the place for the result and error to ParseShardOption and passes its answer
// on. No sentence is added here, unlike in the handlers whose parser returns only true or false.
bool ApplyShard(const std::string& value, CommandLineOptions& o, std::string& error) {
    return ParseShardOption(value, o.settings.m_shard, error);
}

// Stores the name only; the file is not opened or tested at this point.
bool ApplyReport(const std::string& value, CommandLineOptions& o, std::string& error) {
    // An empty reportPath means that no report is wanted, so an empty value, as from a shell
    // variable that is not set, would silently drop the report the user asked for.
    if (value.empty()) return Refuse(error, Tr("--report에는 파일 이름이 필요합니다"));
    o.reportPath = value;
    return true;
}

// Like ApplyShard, leaves both the parsing and the wording of the error to the function it calls.
// ParseMemorySize receives error, whereas ParseSizeValue, used for --max-size, does not, so that
// handler has to word its own refusal.
bool ApplyMemoryLimit(const std::string& value, CommandLineOptions& o, std::string& error) {
    return ParseMemorySize(value, o.settings.m_nMemoryLimit, error);
}

// A whole percentage. 0 is allowed and is the documented default, so it can be given to cancel an
// earlier value; being unsigned, the number needs no lower test.
bool ApplyMinSaving(const std::string& value, CommandLineOptions& o, std::string& error) {
    unsigned percent = 0;
    // The limit is tested on the local before anything is stored. The message names 0 and 99 as
    // text, so it has to be changed along with kMaxMinSaving.
    if (!ParseUnsigned(value, percent) || percent > kMaxMinSaving)
        return Refuse(error, FormatText(Tr("최소 절약은 0부터 99까지의 정수(퍼센트)라야 합니다. "
                                           "'%s'은(는) 쓸 수 없습니다"),
                                        value.c_str()));
    o.settings.m_nMinSaving = percent;
    return true;
}

// Keeps the list's name as it was typed. "-" is not treated specially here and reaches filesFrom
// unchanged, where it stands for standard input.
bool ApplyFilesFrom(const std::string& value, CommandLineOptions& o, std::string& error) {
    // filesFrom is empty when the option was not given, so an empty value could not be told apart
    // from that and the walk would run over the whole folder.
    if (value.empty())
        return Refuse(error, Tr("--files-from에는 목록 파일 이름(또는 -)이 필요합니다"));
    o.filesFrom = value;
    return true;
}

// Refuses 0 because that number has a meaning in the field: progressLogSeconds at 0 stands for the
// automatic choice, which a user gets by leaving the option out.
bool ApplyProgressLog(const std::string& value, CommandLineOptions& o, std::string& error) {
    // Parses into the field itself and then reads it back; the order of the two tests ensures that
    // it is read only after a successful parse.
    if (!ParseUnsigned(value, o.progressLogSeconds) || o.progressLogSeconds < 1)
        return Refuse(
            error,
            FormatText(Tr("진행 기록 간격은 1 이상의 초 수라야 합니다. '%s'은(는) 쓸 수 없습니다"),
                       value.c_str()));
    return true;
}

// Chooses a search for the highest quality whose file fits, and gives its limit. The size and the
// goal are two fields that must be set together, since the limit has no effect as a goal by
// itself.
bool ApplyMaxSize(const std::string& value, CommandLineOptions& o, std::string& error) {
    if (!ParseSizeValue(value, o.settings.m_target.maxBytes))
        return Refuse(error, FormatText(Tr("최대 크기는 바이트 수라야 합니다 (예: 500k, 2M). "
                                           "'%s'은(는) 쓸 수 없습니다"),
                                        value.c_str()));
    // Set only after the size was accepted. goal is one field shared with ApplyTargetQuality, so
    // it holds the choice of whichever of the two handlers ran last.
    o.settings.m_target.goal = QualityGoal::MaxSize;
    return true;
}

// The value has the measure's name in front of its number: "ssim:0.98" passes the prefix test, and
// "0.98" goes to ParseSsimValue. A bare "0.98" is refused.
bool ApplyTargetQuality(const std::string& value, CommandLineOptions& o, std::string& error) {
    static const std::string kPrefix = "ssim:";
    // rfind from position 0 can match only at the start, so this asks whether value begins with
    // the prefix. It must come before substr, which throws when the text is shorter than the five
    // characters of "ssim:". For "ssim:" alone substr gives an empty text, and ParseSsimValue
    // decides.
    if (value.rfind(kPrefix, 0) != 0 ||
        !ParseSsimValue(value.substr(kPrefix.size()), o.settings.m_target.minSsim))
        return Refuse(error, FormatText(Tr("목표 화질은 ssim:VALUE (0 < VALUE <= 1)라야 합니다. "
                                           "'%s'은(는) 쓸 수 없습니다"),
                                        value.c_str()));
    // Replaces a goal set by ApplyMaxSize; maxBytes keeps its value, but goal no longer points to
    // it.
    o.settings.m_target.goal = QualityGoal::Ssim;
    return true;
}

// Fills both ends of the range in one call. It leaves goal alone, so a range by itself starts no
// search, and it may stand before or after the option that does.
bool ApplyQualityRange(const std::string& value, CommandLineOptions& o, std::string& error) {
    if (!ParseQualityRange(value, o.settings.m_target.rangeMin, o.settings.m_target.rangeMax))
        return Refuse(error,
                      FormatText(Tr("품질 범위는 MIN-MAX (1 <= MIN <= MAX <= 100)라야 합니다. "
                                    "'%s'은(는) 쓸 수 없습니다"),
                                 value.c_str()));
    // The order MIN <= MAX and the limits 1 and 100 are left to ParseQualityRange; the handler
    // adds only the sentence for a refusal.
    return true;
}

// Takes the three usual notations as names, not numbers, so "4:2:0" and "0420" are both refused.
bool ApplySubsampling(const std::string& value, CommandLineOptions& o, std::string& error) {
    // Must list the same names as the words of the subsampling row, "420 422 444", or the
    // completion and the parser disagree.
    static const NamedValue<ChromaSubsampling> kNames[] = {{"420", ChromaSubsampling::S420},
                                                           {"422", ChromaSubsampling::S422},
                                                           {"444", ChromaSubsampling::S444}};
    if (!ParseNamed(value, kNames, o.settings.m_subsampling))
        return Refuse(error, FormatText(Tr("색 표본화는 420, 422, 444 가운데 하나라야 합니다. "
                                           "'%s'은(는) 쓸 수 없습니다"),
                                        value.c_str()));
    return true;
}

// The one handler that adds to a setting instead of replacing it, which is why its row in the
// table is marked repeatable. It accepts every text, so its error parameter has no name.
bool ApplyExclude(const std::string& value, CommandLineOptions& o, std::string&) {
    // Patterns are kept in the order given: --exclude a --exclude b leaves "a" before "b" behind
    // any that were there.
    o.settings.m_excludes.push_back(value);
    return true;
}

}  // namespace

// Empty for a row without a short name, not a lone "-". ManualNames calls this before it looks at
// shortName, so the call has to work for such rows too.
std::string OptionRow::ShortOption() const {
    std::string option;
    // The braces make a string of two characters, '-' and the letter. Writing "-" + shortName
    // would add the letter's code to a pointer instead.
    if (shortName) option = {'-', shortName};
    return option;
}

// The table stores long names without dashes, so "quality" becomes "--quality" here. The manual's
// escaped form is made from this result by RoffDashes.
std::string OptionRow::LongOption() const {
    return std::string("--") + longName;
}

// Joined by a comma without a space: "-q,--quality", or just "--resize" for a row with no short
// name. The help builds its own form, with a space after the comma.
std::string OptionRow::Names() const {
    return shortName ? ShortOption() + "," + LongOption() : LongOption();
}

// A new option is one more row: its names, its texts (and their English in
// po/en.po), and the setting it writes.
const std::vector<OptionRow>& OptionTable() {
    // Built once, on the first call, so the texts are only marked with TrNoop; a Tr here would fix
    // the language before PrintOptions can select another. The order of the rows is their order in
    // the help, the manual and the completion. Fields must be named in the order OptionRow
    // declares them. A flag's lambda needs its "-> bool&", as it would otherwise return a copy and
    // the setting could not be written. Line breaks in help carry no indent, because HelpEntry
    // adds it; manual is roff and may begin with a request such as ".I".
    static const std::vector<OptionRow> table = {
        {
            .longName = "quality",
            .shortName = 'q',
            .valueName = "N",
            .help = TrNoop("저장 품질 (1-100, 기본 80)"),
            .manual = TrNoop(R"roff(저장 품질 (1-100, 기본 80).)roff"),
            .apply = ApplyQuality,
            .next = NextWord::Nothing,
        },
        {
            .longName = "subfolders",
            .shortName = 'r',
            .help = TrNoop("하위 폴더도 처리하고 결과 폴더에 같은 구조를 만듭니다"),
            .manual = TrNoop(R"roff(하위 폴더도 처리하고
.I RESULT
폴더에 같은 구조를 만듭니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bSubfolders; },
        },
        {
            .longName = "resize",
            .valueName = "N",
            .help = TrNoop("긴 변을 N 픽셀로 맞춥니다 (Lanczos-3)"),
            .manual = TrNoop(R"roff(긴 변을
.I N
픽셀로 맞춥니다 (Lanczos-3, \fIN\fP은 1 이상).
\fB\-\-no\-enlarge\fP가 없으면 작은 그림은 \fIN\fP까지 키우고 큰 그림은
줄입니다.)roff"),
            .apply = ApplyResize,
            .next = NextWord::Nothing,
        },
        {
            .longName = "no-enlarge",
            .help = TrNoop("--resize와 함께: 긴 변이 이미 N 이하인 사진은 그대로 둡니다"),
            .manual = TrNoop(R"roff(\fB\-\-resize\fP와 함께: 긴 변이 이미
.I N
픽셀 이하인 그림은 다시 샘플링하지 않고
.B \-\-resize
없이 처리합니다(원본을 그대로 쓰는 규칙도 그렇게 적용됩니다).
\fB\-\-resize\fP 없이 주면 거부합니다 (끝 상태 2).)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bNoEnlarge; },
        },
        {
            .longName = "rotate",
            .valueName = "R",
            .help = TrNoop("회전: 0, cw (시계 방향 90도), 180, ccw (반시계 방향 90도),\n"
                           "auto (Exif 방향 태그대로 바로 세우고 태그를 1로)"),
            .manual = TrNoop(R"roff(회전:
.B 0
(회전 없음),
.B cw
(시계 방향 90도),
\fB180\fP,
.B ccw
(반시계 방향 90도) 또는
.BR auto :
Exif 방향(Orientation) 태그대로 돌리고 값이 2, 4, 5, 7이면 뒤집기도 한 다음,
옮기는 Exif 블록의 태그를 1로 바꿉니다.
태그가 없거나 값이 1인 그림은 돌리지 않고 회전 없이 처리합니다.
\fBcw\fP, \fB180\fP, \fBccw\fP로 돌리면 태그는 그대로 남으므로 태그를 따르는
뷰어는 결과를 한 번 더 돌려 보여 줍니다.
카메라 사진에는 \fBauto\fP를 쓰십시오.)roff"),
            .apply = ApplyRotation,
            .next = NextWord::Word,
            .words = "0 cw 180 ccw auto",
        },
        {
            .longName = "metadata",
            .valueName = "M",
            .help = TrNoop("옮길 메타데이터: exif (기본: Exif와 색 프로필),\n"
                           "all (XMP, IPTC, 주석 등도), none (색 프로필만)"),
            .manual = TrNoop(R"roff(원본의 어떤 세그먼트를 결과에 옮길지:
.B exif
(기본),
.B all
또는
.BR none .
\fB메타데이터\fP를 보십시오.)roff"),
            .apply = ApplyMetadata,
            .next = NextWord::Word,
            .words = "exif all none",
        },
        {
            .longName = "no-gps",
            .help = TrNoop("옮기는 Exif와 XMP에서 GPS 위치만 뺍니다"),
            .manual = TrNoop(
                R"roff(옮기는 Exif 블록에서 GPS 위치만 뺍니다 (GPS 디렉터리를 빼고 그 바이트를 0으로
지우며, 다른 태그는 그대로 둡니다). 옮기는 XMP에서도 위치를 나타내는 속성을
모두 뺍니다:
.I exif:GPS*
속성, DJI의
.IR drone\-dji:GpsLatitude ,
.IR GpsLongitude ,
.IR GpsLongtitude ,
.IR Latitude ,
.IR Longitude ,
.IR AbsoluteAltitude ,
.IR RelativeAltitude 와
.IR LRFTargetLat/Lon/Alt/AbsAlt ,
IPTC Extension의
.I Iptc4xmpExt:GPS*
.RI "필드 (" LocationCreated ,
.I LocationShown
등 장소의 좌표; 장소 이름은 남깁니다). GPS 디렉터리를 안전하게 뺄 수 없는 Exif 블록은 옮기지 않습니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bNoGps; },
        },
        {
            .longName = "strip-icc",
            .help = TrNoop("색 프로필을 옮기지 않습니다 (none에서도)"),
            .manual = TrNoop(
                R"roff(ICC 색 프로필을 옮기지 않습니다 (\fB\-\-metadata none\fP에서도).)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bStripIcc; },
        },
        {
            .longName = "jobs",
            .shortName = 'j',
            .valueName = "N",
            .help = TrNoop("동시에 처리할 파일 수 (기본: 쓸 수 있는 코어 수)"),
            .manual = TrNoop(R"roff(동시에
.I N
개의 파일까지 처리합니다 (기본: 이 프로세스가 쓸 수 있는 코어 수, 최대 4096).
결과, 진행과 요약은
.B "\-j 1"
일 때와 같고, 첫 Ctrl-C는 처리 중인 파일을 마치게 합니다.)roff"),
            .apply = ApplyJobs,
            .next = NextWord::Nothing,
        },
        {
            .longName = "memory-limit",
            .valueName = "SIZE",
            .help = TrNoop("동시에 처리하는 파일들이 함께 쓸 메모리 (예: 2G; 기본: 물리\n"
                           "메모리, RLIMIT_AS, cgroup 한도 중 가장 작은 값의 60%)"),
            .manual =
                TrNoop(R"roff(동시에 처리하는 파일들이 함께 쓸 메모리. 숫자 뒤에 K, M, G, T(1024의
거듭제곱)를 붙일 수 있습니다 (예:
.BR 2G ).
기본값은 물리 메모리,
.BR RLIMIT_AS ,
메모리 cgroup 한도 중 가장 작은 값의 60%입니다. 예상 사용량이 이보다 큰
파일은 "메모리 예산에 비해 너무 큼"으로 바로 실패합니다.)roff"),
            .apply = ApplyMemoryLimit,
            .next = NextWord::Nothing,
        },
        {
            .longName = "accept-damaged",
            .help = TrNoop("잘리거나 손상된 파일도 라이브러리가 고친 대로 처리합니다"),
            .manual = TrNoop(
                R"roff(중간에 끊기거나 손상된 데이터가 있는 파일도 JPEG 라이브러리가 고친 대로
처리합니다. 이 옵션이 없으면 그런 파일은 "파일이 중간에 끊김" 또는
"손상된 데이터"로 실패하고 결과를 쓰지 않습니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bAcceptDamaged; },
        },
        {
            .longName = "help",
            .shortName = 'h',
            .help = TrNoop("이 도움말을 보여 줍니다"),
            .manual = TrNoop(R"roff(도움말을 보여 주고 끝냅니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.showHelp; },
            .next = NextWord::Nothing,
        },
        {
            .longName = "version",
            .help = TrNoop("버전을 보여 줍니다"),
            .manual = TrNoop(R"roff(버전을 보여 주고 끝냅니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.showVersion; },
            .next = NextWord::Nothing,
        },
        {
            .longName = "shard",
            .valueName = "K/N",
            .help = TrNoop("파일을 N 몫으로 나누어 K번째 몫만 처리합니다 (0 <= K < N)"),
            .manual = TrNoop(R"roff(파일을 N 몫으로 나누어
.IR K 번째
몫만 처리합니다 (0 <= K < N <= 1000000). 파일의 몫은 SOURCE에 대한 상대 경로
(바이트 그대로, 폴더 사이는
.BR / )
의 XXH64 해시 (시드 0)를
.IR N 으로
나눈 나머지입니다. 몫마다 폴더 구조 전체를 만들고, 자기 파일만 세고 보여 주고
요약합니다. N개의 몫을 어떤 순서로 돌리든 동시에 돌리든, 합친 결과 폴더는 이
옵션 없이 한 번 돌린 것과 같습니다.)roff"),
            .apply = ApplyShard,
            .next = NextWord::Nothing,
        },
        {
            .longName = "skip-existing",
            .help = TrNoop("원본과 수정 시각이 같은 결과가 이미 있으면 건너뜁니다"),
            .manual = TrNoop(
                R"roff(결과가 이미 비어 있지 않은 일반 파일이고 원본과 수정 시각(초 단위)이 같으면 그
파일은 건너뛰고 처리한 것으로 셉니다. 결과는 최종 이름을 얻기 전에 시각이
찍히므로, 강제로 끝난 실행은 결과를 완전하게 남기거나 남기지 않습니다. 같은
명령을 다시 돌리면 나머지를 마칩니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bSkipExisting; },
        },
        {
            .longName = "report",
            .valueName = "FILE",
            .help = TrNoop("파일마다 결과를 JSON 한 줄로 FILE 끝에 덧붙입니다"),
            .manual = TrNoop(R"roff(JPEG 파일마다 결과가 정해지면 JSON 한 줄을
.I FILE
끝에 덧붙입니다 (없으면 만듭니다):
.BR path ,
.B outcome
.RB ( encoded ", " kept\-source ", " skipped ", " failed ),
.B reason
(실패한 파일),
.BR bytes_in ", " bytes_out ", " width_in ", " height_in ", " width_out ", " height_out ,
.BR ms .
열 수 없는 보고 파일은 끝 상태 2로 끝냅니다.)roff"),
            .apply = ApplyReport,
            .next = NextWord::File,
        },
        {
            .longName = "in-place",
            .help = TrNoop("RESULT가 SOURCE와 같은 폴더여도 실행합니다: 원본 파일이\n"
                           "다시 압축된 파일로 바뀝니다"),
            .manual = TrNoop(R"roff(.I RESULT
가
.I SOURCE
와 같은 폴더여도(경로를 어떻게 쓰든 같은 장치와 아이노드) 실행합니다.
이 옵션이 없으면 그런 실행은 거부합니다.
원본 파일은 결과가 다 만들어진 다음에 그 결과로 바뀝니다.
심볼릭 링크는 그대로 두고 처리하지 못한 파일로 알립니다.
하드 링크된 사진의 다른 이름은 원본 내용을 그대로 가집니다.
두 번 실행하면 모든 그림을 두 번 압축하게 되고, 압축할 때마다 화질이 조금씩
떨어집니다. \fB\-\-min\-saving\fP을 주면 조금밖에 줄지 않는 그림은 그대로 둡니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.inPlace; },
        },
        {
            .longName = "dry-run",
            .shortName = 'n',
            .help = TrNoop("파일마다 무엇을 할지와 합계만 보여 주고, 아무것도 쓰지\n"
                           "않습니다 (RESULT 폴더도 만들지 않습니다)"),
            .manual = TrNoop(R"roff(폴더를 돌아보고 세고 정하기만 하고, 파일마다
.RI \(lq 경로 ": " 결정 \(rq
한 줄(처리할 파일, 결과가 이미 최신이거나 다른 몫의 파일이라 건너뜀, 또는 일반
파일이 아님, 제자리 실행의 심볼릭 링크, 살펴볼 수 없는 항목,
.B \-\-no\-overwrite
일 때 이 프로그램이 만들지 않은 결과 같은 까닭으로 실패할 파일)과 합계를 보여 줍니다.
픽셀은 읽지 않고 아무것도 쓰지 않습니다: 결과도 보고 파일도 만들지 않고, 없는
.I RESULT
폴더도 만들지 않습니다 (실제로 실행하면 만든다는 줄을 표준 오류에 보냅니다).
끝 상태는 0이고, 실패할 항목이 있으면 1입니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bDryRun; },
        },
        {
            .longName = "min-saving",
            .valueName = "PCT",
            .help = TrNoop("크기 변경과 회전이 없을 때, 새로 압축한 것이 원본보다 PCT%\n"
                           "이상 작지 않으면 원본을 그대로 씁니다 (0-99, 기본 0)"),
            .manual = TrNoop(R"roff(크기 변경과 회전이 없을 때, 새로 압축한 것이 원본보다
.I PCT
% 이상 작지 않으면 원본을 그대로 씁니다 (0부터 99까지, 기본 0: 새로 압축한 것이
더 클 때만 원본을 씁니다). 이미 처리한 폴더를 다시 돌려도 몇 바이트 때문에 화질을
잃지 않습니다.
\fB\-\-resize\fP(\fB\-\-no\-enlarge\fP로 그대로 두는 그림은 빼고)나 그림을
돌리는 회전과 함께면 아무 효과가 없고, 새 그림을 언제나 씁니다.)roff"),
            .apply = ApplyMinSaving,
            .next = NextWord::Nothing,
        },
        {
            .longName = "quiet",
            .help = TrNoop("요약의 첫 줄과 실패, 경고만 보여 줍니다"),
            .manual = TrNoop(
                R"roff(요약의 첫 줄, 실패한 파일과 경고만 보여 줍니다: 자세한 줄도, 시험 실행 목록 뒤의
합계도 보여 주지 않습니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.quiet; },
        },
        {
            .longName = "files-from",
            .valueName = "LIST",
            .help = TrNoop("폴더를 훑지 않고 LIST에 적힌 파일만 그 순서대로 처리합니다:\n"
                           "한 줄에 SOURCE 안의 상대 경로 하나 (-: 표준 입력)"),
            .manual = TrNoop(R"roff(.I SOURCE
를 훑지 않고
.I LIST
에 적힌 파일을 그 순서대로 처리합니다. 한 줄에 이름 하나,
.I SOURCE
안의 상대 경로입니다 (앞의
.B ./
와 겹친 빗금은 괜찮습니다).
.B \-
는 목록을 표준 입력에서 읽습니다. 파일마다 폴더를 훑을 때와 똑같이 처리합니다:
결과 경로, 요약의 수, 보고 기록이 같고, 하위 폴더의 이름은
.B \-r
없이도 처리합니다.
.B \-\-shard
와 함께면 이름마다 폴더를 훑을 때와 같은 몫에 들어가므로, 목록 하나를 모든 몫이
같이 씁니다. 절대 경로,
.B ..
가 든 이름, 두 번 적힌 이름, 없는 파일, 폴더, 심볼릭 링크를 따라
.I SOURCE
밖으로 나가는 이름은 까닭을 적은 한 줄과 함께 실패하고, 그 이름으로는 아무것도
쓰지 않습니다.
.I RESULT
에는 목록의 이름에 나오는 폴더만 만듭니다.)roff"),
            .apply = ApplyFilesFrom,
            .next = NextWord::File,
        },
        {
            .longName = "null",
            .shortName = '0',
            .help = TrNoop("--files-from의 이름이 줄 대신 NUL 바이트로 끝납니다"),
            .manual = TrNoop(R"roff(.B \-\-files\-from
의 이름이 줄바꿈 대신 NUL 바이트로 끝납니다
.RB ( "find \-print0" 이
쓰는 대로). 이름에 줄바꿈이 있어도 됩니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.nulSeparated; },
        },
        {
            .longName = "progress-log",
            .valueName = "SECONDS",
            .help = TrNoop("SECONDS초마다 진행 상황을 key=value 한 줄로 표준 오류에\n"
                           "씁니다 (표준 오류가 터미널이 아니면 60초마다 저절로)"),
            .manual = TrNoop(R"roff(.I SECONDS
초마다, 그리고 끝에 요약 앞에서 한 번, 로그를 위한 한 줄을 표준 오류에 씁니다:
.B korvane\-batch: progress
다음에
.BR files_done= ,
.BR files_total= ,
.BR failed= ,
.BR bytes_in= ,
.BR bytes_out= ,
.B rate=
(초당 파일 수),
.B elapsed_s=
,
.B eta_s=
(남은 초, 모르면 음수). 이때 터미널의 진행 줄은 그리지 않습니다. 이 옵션이 없어도
표준 오류가 터미널이 아니면 같은 줄을 60초마다 쓰므로, 1분보다 짧은 실행은 한 줄도
쓰지 않습니다.)roff"),
            .apply = ApplyProgressLog,
            .next = NextWord::Nothing,
        },
        {
            .longName = "max-size",
            .valueName = "SIZE",
            .help = TrNoop("결과 파일(메타데이터와 뒤에 붙은 그림 포함)이 SIZE 이하가 되는\n"
                           "가장 높은 품질을 고릅니다 (예: 500k, 2M; k = 1024)"),
            .manual =
                TrNoop(R"roff(파일마다, 결과 파일 전체(옮긴 메타데이터와 뒤에 붙은 그림 포함)가
.I SIZE
바이트 이하가 되는 품질 범위의 가장 높은 품질을 고릅니다 (수에 k, M, G를 붙일 수
있습니다: 1024의 거듭제곱,
.BR 500k ", " 2M
처럼). 가장 낮은 품질로도 들지 않으면 가장 낮은 품질의 결과를 쓰고(또는 작은 쪽
규칙으로 원본을 그대로 쓰고), 이른 크기를 밝히는 경고를 냅니다. 요약은 그런 파일을
셉니다.)roff"),
            .apply = ApplyMaxSize,
            .next = NextWord::Nothing,
        },
        {
            .longName = "target-quality",
            .valueName = "ssim:VALUE",
            .help = TrNoop("밝기 SSIM이 VALUE 이상인 가장 낮은 품질을 고릅니다"),
            .manual = TrNoop(
                R"roff(파일마다, 다시 디코딩한 결과가 인코딩한 그림(크기 변경과 회전 뒤)에 대해
.I VALUE
(0에서 1) 이상의 SSIM을 지키는 품질 범위의 가장 낮은 품질을 고릅니다. SSIM은
프로그램 자신의 것으로, 밝기에 대해 7 x 7 균일 창, 표본 공분산, K1 0.01, K2 0.03,
데이터 범위 255로, 그림 안에 온전히 들어가는 창들의 평균입니다 (scikit-image의
기본값). 정해진 순서로 더하므로 동시 처리 수나 기계와 관계없이 같은 값입니다.
가장 높은 품질로도 모자라면 가장 높은 품질의 결과를 쓰고 경고를 냅니다.)roff"),
            .apply = ApplyTargetQuality,
            .next = NextWord::Prefix,
            .words = "ssim:",
        },
        {
            .longName = "quality-range",
            .valueName = "MIN-MAX",
            .help = TrNoop("위 두 옵션이 고르는 품질의 범위 (기본 40-95)"),
            .manual = TrNoop(
                R"roff(위 두 옵션이 고르는 품질 (1 <= MIN <= MAX <= 100, 기본 40-95). 정수 품질을
이분하여 찾고(가운데는 내림), 많아야 ceil(log2(MAX \- MIN + 1)) + 1번 인코딩합니다.
크기나 SSIM이 품질과 함께 커진다고 가정하지 않습니다: SSIM은 목표에 이른, 시험한
품질 가운데 가장 낮고 그보다 높은 시험 품질이 하나도 실패하지 않은 것을, 크기는
들어간, 시험한 품질 가운데 가장 높고 그보다 낮은 시험 품질이 하나도 실패하지 않은
것을 고릅니다. 그림은 한 번만 디코딩하고 크기를 바꾸고 돌리며, 인코딩(과 디코딩,
측정)만 되풀이합니다. 작은 쪽 규칙과
.B \-\-min\-saving
은 고른 결과에 적용됩니다. 뒤에 붙은 그림도 고른 품질로 인코딩하므로, 결과는 그
품질의
.B \-\-quality
가 만드는 것과 같습니다. 보고 파일에
.BR quality ", " probes ", " metric " (SSIM 또는 null), " target_met
이 더해집니다.)roff"),
            .apply = ApplyQualityRange,
            .next = NextWord::Nothing,
        },
        {
            .longName = "subsampling",
            .valueName = "S",
            .help = TrNoop("색 표본화: 420 (기본), 422, 444"),
            .manual = TrNoop(R"roff(컬러 결과의 색 표본화:
.B 420
(기본: 두 방향으로 절반),
.B 422
(가로로 절반),
.B 444
(표본화하지 않음). 흑백 결과에는 색이 없습니다.)roff"),
            .apply = ApplySubsampling,
            .next = NextWord::Word,
            .words = "420 422 444",
        },
        {
            .longName = "lossless",
            .help = TrNoop("픽셀을 하나도 바꾸지 않고 원본의 DCT 계수를 최적 허프만 표로\n"
                           "다시 씁니다; 회전은 블록 단위로 (--resize, --quality와 함께\n"
                           "쓸 수 없습니다)"),
            .manual = TrNoop(
                R"roff(픽셀을 하나도 바꾸지 않습니다: 원본의 DCT 계수를(베이스라인이든 프로그레시브든,
어떤 샘플링이든, 재시작 마커가 있든 없든, 흑백, 컬러, CMYK, YCCK 모두) 픽셀을
거치지 않고 최적 허프만 표로 베이스라인 스캔 하나에 다시 씁니다. 결과를 디코딩하면
원본과 똑같은 픽셀이 나옵니다.
.B \-\-rotate
의 회전은
.BR jpegtran (1)
처럼 블록 단위로 하고,
.B auto
는 이 옵션이 없을 때처럼 방향 태그를 1로 바꿉니다. 회전으로 옮겨 가는 가장자리에서
가로나 세로가 MCU의 정수배가 아닌 사진은 정확히 회전할 수 없어서,
.B \-\-trim
이 없으면 그대로 두고(방향 태그도 그대로) 알림을 보여 줍니다. 메타데이터 정책,
뒤에 붙은 그림(이것도 무손실로 다시 씁니다), 원본 유지, 보고서
(\fB"mode":"lossless"\fP)와 요약은 이 옵션이 없을 때와 같습니다.
.B \-\-resize
나
.B \-\-quality
와 함께 쓰면 명령줄을 받아들이지 않고 2로 끝납니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bLossless; },
        },
        {
            .longName = "progressive",
            .help = TrNoop("결과를 프로그레시브 JPEG으로 씁니다 (--lossless와 함께도)"),
            .manual = TrNoop(R"roff(결과를 프로그레시브 JPEG으로 씁니다:
.B \-\-lossless
와 함께면 원본의 계수를, 아니면 새로 압축한 계수를 그대로 씁니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bProgressive; },
        },
        {
            .longName = "trim",
            .help = TrNoop("--lossless와 함께: MCU의 정수배가 아니라 정확히 회전할 수\n"
                           "없는 사진은 가장자리의 불완전한 블록을 잘라 내고 회전합니다\n"
                           "(기본: 그대로 둡니다)"),
            .manual = TrNoop(R"roff(.B \-\-lossless
와 함께: 사진을 정확히 회전하지 못하게 하는 오른쪽이나 아래쪽 가장자리의 불완전한
블록을
.B jpegtran \-trim
처럼 잘라 내고 회전하며, 알림으로 알려 줍니다. 없으면 사진을 그대로 둡니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bTrim; },
        },
        {
            .longName = "exclude",
            .valueName = "GLOB",
            .help = TrNoop("이름이나 SOURCE 아래 경로가 GLOB에 맞는 파일과 폴더를 뺍니다\n"
                           "(여러 번 줄 수 있습니다)"),
            .manual = TrNoop(R"roff(이름이나 SOURCE 아래 경로가 셸 패턴
.I GLOB
(\fBfnmatch\fR(3); 경로에서
.B *
는 한 폴더 안에서만 맞습니다)에 맞는 파일과 폴더(폴더는 그 안의 것까지)를
뺍니다. 여러 번 줄 수 있고, 모든 패턴이 적용됩니다. 뺀 것은 자세한 요약에서
셉니다.)roff"),
            .apply = ApplyExclude,
            .next = NextWord::Nothing,
            .repeatable = true,
        },
        {
            .longName = "hidden",
            .help = TrNoop("점으로 시작하는 숨긴 파일과 폴더도 처리합니다"),
            .manual = TrNoop(R"roff(점으로 시작하는 숨긴 파일과 폴더(
.IR .thumbnails ,
.I .trashed\-*
따위)도 처리합니다. 이 옵션이 없으면 빼고 자세한 요약에서 셉니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bHidden; },
        },
        {
            .longName = "no-overwrite",
            .help = TrNoop("이 프로그램이 만들지 않은(원본의 시각이 찍히지 않은) 결과는\n"
                           "바꾸지 않고 그대로 둡니다"),
            .manual = TrNoop(
                R"roff(이 프로그램이 만들지 않은 결과(원본의 수정 시각이 찍히지 않은 파일)가 이미
있으면 바꾸지 않고 그대로 둡니다. 그 파일은 그 이유와 함께 실패로 알립니다.)roff"),
            .flag = [](CommandLineOptions& o) -> bool& { return o.settings.m_bNoOverwrite; },
        },
    };
    // A reference to the static table, so callers can loop over it repeatedly, as BashCompletion
    // does, without copying, and may keep pointers to its rows: the vector is const and never
    // grows.
    return table;
}

}  // namespace korvane
