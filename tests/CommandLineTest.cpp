// What korvane-batch makes of its command line, case by case.
#include "cli/CommandLine.h"
#include "i18n/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include <string>
#include <vector>

using namespace korvane;

namespace {

// Each row of this table holds one command line and what the parser should make of it: Cases()
// builds the rows and ParseCommandLineTable runs them one by one. The fields after accepted start
// at the expected defaults, so an accepted row states just what its options change, and the
// comparison of the remaining fields shows that nothing else moved. A refused row needs a name and
// arguments, since the test stops before the field checks. The separate tests further down pin
// exact message texts and rotation values; the texts depend on the process-wide language, which
// EnglishMessages switches through LC_ALL and SelectLanguage().
struct ParseCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    bool accepted;
    // For accepted lines: what the options then hold.
    unsigned quality = 80;
    bool subfolders = false;
    bool resize = false;
    unsigned sizeLimit = 1024;
    int rotation = 0;
    // Zero is free to serve as the marker because the parser refuses it as a value (row JobsZero).
    unsigned jobs = 0;  // 0: the default
    MetadataPolicy metadata = MetadataPolicy::Exif;
    bool noEnlarge = false;
    bool dryRun = false;
    bool quiet = false;
    unsigned minSaving = 0;
    // A row without a target expects a value-initialised QualityTarget, so the table does not
    // spell out the numbers of the default range.
    QualityTarget target = {};
    ChromaSubsampling subsampling = ChromaSubsampling::S420;
    // The accepted rows name their folders S and R, apart from DoubleDashEndsOptions, which sets
    // both fields itself.
    std::string source = "S", result = "R";
};

// A failing case shows its name instead of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Aggregate initialisation fills the first three fields; the others take the default initialisers
// of ParseCase.
ParseCase Accepted(const char* name, std::vector<std::string> args) {
    ParseCase c{name, std::move(args), true};
    return c;
}

// One variable is reused for the accepted rows. Assigning a new Accepted() replaces the whole row,
// so no expectation leaks into the next, and push_back copies it, so expectations have to be set
// before that call.
std::vector<ParseCase> Cases() {
    std::vector<ParseCase> cases;
    // In "-rq" the r takes no value and the q, being last, takes the next argument: subfolders on,
    // quality 50.
    ParseCase c = Accepted("CombinedShortOptions", {"-rq", "50", "S", "R"});
    c.subfolders = true;
    c.quality = 50;
    cases.push_back(c);
    c = Accepted("ShortValueAttached", {"-q50", "S", "R"});
    c.quality = 50;
    cases.push_back(c);
    c = Accepted("LongOptionWithEquals", {"--quality=50", "S", "R"});
    c.quality = 50;
    cases.push_back(c);
    // The short and the long spelling set the same option, so the later 30 replaces 20.
    c = Accepted("LastValueWins", {"-q", "20", "--quality", "30", "S", "R"});
    c.quality = 30;
    cases.push_back(c);
    c = Accepted("ResizeAndRotate", {"--resize=640", "--rotate", "ccw", "S", "R"});
    c.resize = true;
    c.sizeLimit = 640;
    // RotationNamesGiveTheRotationValues ties the same name to RotateCCW; here the bare number is
    // pinned.
    c.rotation = 3;
    cases.push_back(c);
    c = Accepted("RotateAuto", {"--rotate=auto", "S", "R"});
    c.rotation = RotateAuto;
    cases.push_back(c);
    c = Accepted("MetadataAll", {"--metadata", "all", "S", "R"});
    c.metadata = MetadataPolicy::All;
    cases.push_back(c);
    c = Accepted("MetadataNone", {"--metadata=none", "S", "R"});
    c.metadata = MetadataPolicy::None;
    cases.push_back(c);
    // No expectation is set because exif is the row's default; the row fails if the earlier "none"
    // sticks.
    c = Accepted("MetadataExifLastWins", {"--metadata", "none", "--metadata", "exif", "S", "R"});
    cases.push_back(c);
    c = Accepted("NoEnlargeWithResize", {"--resize", "800", "--no-enlarge", "S", "R"});
    c.resize = true;
    c.sizeLimit = 800;
    c.noEnlarge = true;
    cases.push_back(c);
    c = Accepted("DryRunShort", {"-n", "S", "R"});
    c.dryRun = true;
    cases.push_back(c);
    c = Accepted("DryRunQuietMinSaving", {"--dry-run", "--quiet", "--min-saving=5", "S", "R"});
    c.dryRun = true;
    c.quiet = true;
    c.minSaving = 5;
    cases.push_back(c);
    // Both ends of the range in one line: 0 has to be accepted for the line to parse at all, and
    // 99 is what remains. 100 and -1 are refused below.
    c = Accepted("MinSavingZeroAndTop", {"--min-saving", "0", "--min-saving", "99", "S", "R"});
    c.minSaving = 99;
    cases.push_back(c);
    c = Accepted("ResizeOnePixel", {"--resize", "1", "S", "R"});
    c.resize = true;
    c.sizeLimit = 1;
    cases.push_back(c);
    c = Accepted("OptionsAfterFolders", {"S", "R", "-j", "8"});
    c.jobs = 8;
    cases.push_back(c);
    c = Accepted("JobsLong", {"--jobs=3", "S", "R"});
    c.jobs = 3;
    cases.push_back(c);
    // The -r before "--" still counts as an option, while "-S" and "--R" after it are taken as
    // folders despite their dashes.
    c = Accepted("DoubleDashEndsOptions", {"-r", "--", "-S", "--R"});
    c.subfolders = true;
    c.source = "-S";
    c.result = "--R";
    cases.push_back(c);
    c = Accepted("MaxSizeInKilobytes", {"--max-size", "500k", "S", "R"});
    c.target.goal = QualityGoal::MaxSize;
    // The k suffix means 1024 bytes, so 500k is 512000; a number without a suffix, as in the next
    // row, is taken as bytes.
    c.target.maxBytes = 500 * 1024;
    cases.push_back(c);
    // 1-100 is the widest range accepted: 0-50 and 50-101 are refused below.
    c = Accepted("MaxSizeInBytesWithRange",
                 {"--max-size=123456", "--quality-range", "1-100", "S", "R"});
    c.target.goal = QualityGoal::MaxSize;
    c.target.maxBytes = 123456;
    c.target.rangeMin = 1;
    c.target.rangeMax = 100;
    cases.push_back(c);
    // Equal ends are a valid range of one quality; just a reversed one such as 90-40 is refused.
    c = Accepted("TargetSsimOneQuality",
                 {"--target-quality", "ssim:0.95", "--quality-range=70-70", "S", "R"});
    c.target.goal = QualityGoal::Ssim;
    c.target.minSsim = 0.95;
    c.target.rangeMin = 70;
    c.target.rangeMax = 70;
    cases.push_back(c);
    // The upper end 1 is included, the lower end 0 is not (row TargetZero).
    c = Accepted("TargetSsimOne", {"--target-quality=ssim:1", "S", "R"});
    c.target.goal = QualityGoal::Ssim;
    c.target.minSsim = 1.0;
    cases.push_back(c);
    c = Accepted("Subsampling444", {"--subsampling", "444", "S", "R"});
    c.subsampling = ChromaSubsampling::S444;
    cases.push_back(c);
    c = Accepted("Subsampling422", {"--subsampling=422", "S", "R"});
    c.subsampling = ChromaSubsampling::S422;
    cases.push_back(c);
    // A refused row should have a single mistake, or it could pass for the wrong reason. That is
    // why the bad ranges come with a valid --max-size: a range without a target is itself refused,
    // as RangeWithoutTarget checks.
    for (const auto& [name, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"MaxSizeZero", {"--max-size", "0", "S", "R"}},
             {"MaxSizeWord", {"--max-size", "big", "S", "R"}},
             {"MaxSizeAndTarget", {"--max-size", "1M", "--target-quality", "ssim:0.9", "S", "R"}},
             {"TargetWithoutMetric", {"--target-quality", "0.9", "S", "R"}},
             {"TargetAboveOne", {"--target-quality", "ssim:1.5", "S", "R"}},
             {"TargetZero", {"--target-quality", "ssim:0", "S", "R"}},
             {"TargetNegative", {"--target-quality", "ssim:-0.5", "S", "R"}},
             {"TargetUnknownMetric", {"--target-quality", "ssimulacra2:80", "S", "R"}},
             {"RangeReversed", {"--max-size", "1M", "--quality-range", "90-40", "S", "R"}},
             {"RangeFromZero", {"--max-size", "1M", "--quality-range", "0-50", "S", "R"}},
             {"RangeAbove100", {"--max-size", "1M", "--quality-range", "50-101", "S", "R"}},
             {"RangeOneNumber", {"--max-size", "1M", "--quality-range", "50", "S", "R"}},
             {"RangeWithoutTarget", {"--quality-range", "40-95", "S", "R"}},
             {"SubsamplingUnknown", {"--subsampling", "411", "S", "R"}},
             {"SubsamplingWithColon", {"--subsampling", "4:2:0", "S", "R"}},
             {"LosslessWithMaxSize", {"--lossless", "--max-size", "1M", "S", "R"}},
             {"LosslessWithTarget", {"--target-quality", "ssim:0.9", "--lossless", "S", "R"}},
             {"JobsZero", {"-j", "0", "S", "R"}},
             {"JobsNotANumber", {"-j", "x", "S", "R"}},
             {"JobsNegative", {"--jobs=-2", "S", "R"}},
             {"JobsWithoutValue", {"S", "R", "-j"}},
             {"QualityOutOfRange", {"-q", "101", "S", "R"}},
             {"RotateAutoCapitalised", {"--rotate", "Auto", "S", "R"}},
             {"RotateByNumber", {"--rotate", "4", "S", "R"}},
             {"MetadataUnknown", {"--metadata", "xmp", "S", "R"}},
             {"MetadataEmpty", {"--metadata=", "S", "R"}},
             {"MetadataWithoutValue", {"S", "R", "--metadata"}},
             {"QualityEmptyAfterEquals", {"--quality=", "S", "R"}},
             {"FlagWithValue", {"-r=1", "S", "R"}},
             {"UnknownOption", {"--bogus", "S", "R"}},
             {"UnknownShortInsideCombined", {"-rx", "S", "R"}},
             {"OneFolder", {"S"}},
             {"ThreeFolders", {"S", "R", "T"}},
             {"BlankFolder", {" ", "R"}},
             {"DoubleDashMakesOptionsFolders", {"--", "-q", "50", "S"}},
             // Without --resize it would change nothing: a mistake, said at once.
             {"NoEnlargeAlone", {"S", "R", "--no-enlarge"}},
             {"ResizeZero", {"--resize", "0", "S", "R"}},
             {"MinSavingAboveRange", {"--min-saving", "100", "S", "R"}},
             {"MinSavingNegative", {"--min-saving=-1", "S", "R"}},
             {"MinSavingPercentSign", {"--min-saving", "5%", "S", "R"}},
         })
        cases.push_back(ParseCase{name, args, false});
    return cases;
}

class ParseCommandLineTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTable, GivesTheOptionsOrOneLineOfReason) {
    const ParseCase& c = GetParam();
    // The pointers refer to the strings in c.args, which outlive the call. No null pointer is
    // added at the end, so the parser has to go by the count, which matters most for
    // JobsWithoutValue, where the value would come after the last argument.
    std::vector<const char*> argv = {"korvane-batch"};
    for (const std::string& arg : c.args)
        argv.push_back(arg.c_str());
    CommandLineOptions options;
    // Read before parsing, as the parser may overwrite it; rows with jobs 0 are compared with this
    // value later.
    const unsigned defaultJobs = options.settings.m_nJobs;
    std::string error;
    const bool accepted =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
    // A wrong verdict ends the test here, since neither the error text nor the options would then
    // mean anything.
    ASSERT_EQ(accepted, c.accepted) << error;
    if (!accepted) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
        return;
    }
    const BatchSettings& s = options.settings;
    EXPECT_EQ(s.m_nQuality, c.quality);
    EXPECT_EQ(s.m_bSubfolders, c.subfolders);
    EXPECT_EQ(s.m_bResize, c.resize);
    EXPECT_EQ(s.m_nSizeLimit, c.sizeLimit);
    EXPECT_EQ(options.rotation, c.rotation);
    EXPECT_EQ(s.m_nJobs, c.jobs == 0 ? defaultJobs : c.jobs);
    EXPECT_EQ(s.m_metadata, c.metadata);
    EXPECT_EQ(s.m_bNoEnlarge, c.noEnlarge);
    EXPECT_EQ(s.m_bDryRun, c.dryRun);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(s.m_nMinSaving, c.minSaving);
    EXPECT_EQ(s.m_target.goal, c.target.goal);
    EXPECT_EQ(s.m_target.maxBytes, c.target.maxBytes);
    // Compared exactly, without a tolerance: the text "0.95" has to give the same value as the
    // literal 0.95.
    EXPECT_EQ(s.m_target.minSsim, c.target.minSsim);
    EXPECT_EQ(s.m_target.rangeMin, c.target.rangeMin);
    EXPECT_EQ(s.m_target.rangeMax, c.target.rangeMax);
    EXPECT_EQ(s.m_subsampling, c.subsampling);
    EXPECT_EQ(s.m_strSourceFolder, c.source);
    EXPECT_EQ(s.m_strResultFolder, c.result);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Lines, ParseCommandLineTable, testing::ValuesIn(Cases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The messages of an English locale while it lives; Korean again after.
class EnglishMessages {
public:
    // The variable has to be set before SelectLanguage() is called, as the choice is made in that
    // call.
    EnglishMessages() {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        SelectLanguage();
    }
    // Sets Korean outright instead of putting back the earlier LC_ALL, so the variable stays
    // ko_KR.UTF-8 for tests that run later in the process.
    ~EnglishMessages() {
        setenv("LC_ALL", "ko_KR.UTF-8", 1);
        SelectLanguage();
    }
    // A copy would switch back to Korean when destroyed, while the original still counts on
    // English.
    EnglishMessages(const EnglishMessages&) = delete;
    EnglishMessages& operator=(const EnglishMessages&) = delete;
};

// The same line is parsed in both languages with the same error string, so the second refusal must
// replace the first text, not add to it.
TEST(ParseCommandLine, JobsRefusalSaysWhatIsWrong) {
    const char* argv[] = {"korvane-batch", "-j", "0", "S", "R"};
    CommandLineOptions options;
    std::string error;
    {
        // The object needs a name: an unnamed temporary would be destroyed at the end of this
        // statement, and the parse would run in Korean.
        const EnglishMessages english;
        ASSERT_EQ(CurrentLanguage(), "en");
        ASSERT_FALSE(ParseCommandLine(5, argv, options, error));
        EXPECT_EQ(error, "jobs must be a whole number from 1 up, not '0'");
    }
    ASSERT_FALSE(ParseCommandLine(5, argv, options, error));
    EXPECT_EQ(error, "동시 처리 수는 1 이상의 정수라야 합니다. '0'은(는) 쓸 수 없습니다");
}

TEST(ParseCommandLine, RotationAndMetadataRefusalsNameTheChoices) {
    CommandLineOptions options;
    std::string error;
    // 180 is among the accepted names but 90 is not; the message has to list the choices and quote
    // the refused word.
    const char* rotate[] = {"korvane-batch", "--rotate", "90", "S", "R"};
    ASSERT_FALSE(ParseCommandLine(5, rotate, options, error));
    // In-process, without a chosen language, the messages are the Korean ones.
    EXPECT_EQ(error,
              "회전은 0, cw, 180, ccw, auto 가운데 하나라야 합니다. '90'은(는) 쓸 수 없습니다");
    const char* metadata[] = {"korvane-batch", "--metadata", "some", "S", "R"};
    ASSERT_FALSE(ParseCommandLine(5, metadata, options, error));
    EXPECT_EQ(error,
              "메타데이터는 exif, all, none 가운데 하나라야 합니다. 'some'은(는) 쓸 수 없습니다");
}

// The rotation names stand for the Rotation values the engine knows.
TEST(ParseCommandLine, RotationNamesGiveTheRotationValues) {
    const std::pair<const char*, int> names[] = {{"0", RotateNone},
                                                 {"cw", RotateCW},
                                                 {"180", RotateHalf},
                                                 {"ccw", RotateCCW},
                                                 {"auto", RotateAuto}};
    for (const auto& [name, value] : names) {
        SCOPED_TRACE(name);
        const char* argv[] = {"korvane-batch", "--rotate", name, "S", "R"};
        // Fresh options for each name, so that a value left by the previous one cannot pass for
        // this one.
        CommandLineOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(5, argv, options, error)) << error;
        EXPECT_EQ(options.rotation, value);
    }
}

}  // namespace
