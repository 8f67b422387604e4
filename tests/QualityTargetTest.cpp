// korvane-batch's --max-size and --target-quality against an exhaustive
// search: every fixture (colour and grey, small and banded, with and
// without Exif and a gain map) is encoded at every quality 1-100, and each
// target run must pick what the documented rule picks on that table, with
// the very bytes of the fixed-quality run at that quality. Then the same
// bytes at one and eight jobs, across shards and without SIMD.
#include "batch/QualitySearch.h"
#include "batch/TargetEncoding.h"
#include "imaging/JpegCodec.h"
#include "imaging/JpegDecoder.h"
#include "imaging/MemoryBudget.h"
#include "imaging/metric/Ssim.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/PhonePictures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace korvane;
using Json = nlohmann::json;

namespace {

const char* const kFiles[] = {"colour.jpg", "grey.jpg", "exif.jpg", "gainmap.jpg", "banded.jpg"};

void WriteFixtures(const std::string& folder) {
    WritePhoto(folder + "/colour.jpg", 203, 151, 3, 98);
    JpegRecipe grey;
    grey.width = 181;
    grey.height = 133;
    grey.components = 1;
    grey.inSpace = JCS_GRAYSCALE;
    grey.quality = 98;
    grey.seed = 4;
    WriteJpeg(folder + "/grey.jpg", grey);
    JpegRecipe exif;
    exif.width = 160;
    exif.height = 200;
    exif.quality = 98;
    exif.seed = 5;
    exif.app1Payloads = {OrientedExif(6, 160, 200)};
    WriteJpeg(folder + "/exif.jpg", exif);
    WriteBytes(folder + "/gainmap.jpg", phone::MakeUltraHdr(1, 240, 160).file);
    // A megapixel and more: the banded encoder's.
    WritePhoto(folder + "/banded.jpg", 1280, 900, 6, 95);
}

struct Outcome {
    int quality = 0;
    int probes = 0;
    double metric = -1;
    bool met = true;
    uint64_t bytes = 0;
};

// One run; its report's lines by file name, and its status.
std::map<std::string, Outcome> RunTargets(const std::vector<std::string>& options,
                                          const std::string& source, const std::string& result,
                                          std::string* err = nullptr) {
    const std::string report = result + ".report";
    std::vector<std::string> args = {KorvaneBatchPath(), "--rotate", "180", "--report", report};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source);
    args.push_back(result);
    const ProgramResult run = RunProgram(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (err) *err = run.err;
    std::map<std::string, Outcome> outcomes;
    const Bytes text = ReadBytes(report);
    std::istringstream lines(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(lines, line);) {
        const Json record = Json::parse(line);
        Outcome& o = outcomes[record["path"].get<std::string>()];
        o.bytes = record["bytes_out"].get<uint64_t>();
        if (record.contains("quality")) {
            o.quality = record["quality"].get<int>();
            o.probes = record["probes"].get<int>();
            o.met = record["target_met"].get<bool>();
            if (!record["metric"].is_null()) o.metric = record["metric"].get<double>();
        }
    }
    return outcomes;
}

// Equal bytes, or where they first differ (never the bytes themselves).
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure()
           << got.size() << " bytes against " << expected.size() << ", first difference at " << at;
}

uint64_t SizeOf(const std::string& path) {
    return ReadBytes(path).size();
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

class TargetRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree = new TempDir();
        source = *tree / "source";
        MakeDir(source);
        WriteFixtures(source);
        // The exhaustive tables: each quality's whole result and its SSIM
        // (a range of one quality probes just that one).
        for (int q = 1; q <= 100; ++q) {
            const std::string fixed = *tree / std::string("q").append(std::to_string(q));
            RunTargets({"-q", std::to_string(q)}, source, fixed);
            const auto measured = RunTargets({"--target-quality", "ssim:0.5", "--quality-range",
                                              std::to_string(q) + "-" + std::to_string(q)},
                                             source, fixed + "-ssim");
            for (const char* file : kFiles) {
                bytes[file][q] = ReadBytes(fixed + "/" + file);
                ssim[file][q] = measured.at(file).metric;
                // The search's encoding is the fixed-quality run's.
                EXPECT_TRUE(SameBytes(ReadBytes(fixed + "-ssim/" + file), bytes[file][q]))
                    << file << " " << q;
            }
        }
    }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }

    // What the documented rule picks from the table.
    static QualityChoice Expected(QualityGoal goal, double value, int low, int high,
                                  const std::string& file) {
        korvane::QualityTarget target;
        target.goal = goal;
        target.rangeMin = low;
        target.rangeMax = high;
        return SearchQuality(target, [&](int q) {
            return goal == QualityGoal::Ssim
                       ? ssim[file][q] >= value
                       : bytes[file][q].size() <= static_cast<uint64_t>(value);
        });
    }

    // A target run checked file by file against the table.
    static void Check(QualityGoal goal, double value, int low, int high) {
        const std::string name = "run" + std::to_string(runs++);
        std::vector<std::string> options;
        if (goal == QualityGoal::Ssim)
            options = {"--target-quality", "ssim:" + Number(value)};
        else
            options = {"--max-size", std::to_string(static_cast<uint64_t>(value))};
        if (low != 40 || high != 95)
            options.insert(options.end(),
                           {"--quality-range", std::to_string(low) + "-" + std::to_string(high)});
        std::string err;
        const auto outcomes = RunTargets(options, source, *tree / name, &err);
        for (const char* file : kFiles) {
            SCOPED_TRACE(std::string(file) + " target " + Number(value) + " range " +
                         std::to_string(low) + "-" + std::to_string(high));
            const QualityChoice expected = Expected(goal, value, low, high, file);
            const Outcome& got = outcomes.at(file);
            EXPECT_EQ(got.quality, expected.quality);
            EXPECT_EQ(got.probes, expected.probes);
            EXPECT_EQ(got.met, expected.met);
            EXPECT_TRUE(
                SameBytes(ReadBytes(*tree / (name + "/" + file)), bytes[file][expected.quality]));
            if (goal == QualityGoal::MaxSize && expected.met) {
                EXPECT_LE(got.bytes, static_cast<uint64_t>(value));
            }
            if (goal == QualityGoal::Ssim) {
                EXPECT_EQ(got.metric, ssim[file][expected.quality]);
                if (expected.met) {
                    EXPECT_GE(got.metric, value);
                }
            }
            if (!expected.met) {
                EXPECT_NE(err.find(file), std::string::npos) << err;
            }
        }
    }

    static inline TempDir* tree = nullptr;
    static inline std::string source;
    static inline std::map<std::string, std::map<int, Bytes>> bytes;
    static inline std::map<std::string, std::map<int, double>> ssim;
    static inline int runs = 0;
};

const int kRanges[][2] = {{40, 95}, {1, 100}, {60, 61}, {77, 77}};

TEST_F(TargetRuns, MaxSizePicksWhatTheRulePicks) {
    // Each file's exact sizes at a few qualities, and a byte less: the
    // boundary on both sides; then nothing fits, and everything does.
    std::set<uint64_t> sizes = {100, 100'000'000};
    for (const char* file : kFiles)
        for (const int q : {20, 45, 70, 90}) {
            sizes.insert(bytes[file][q].size());
            sizes.insert(bytes[file][q].size() - 1);
        }
    for (const auto& range : kRanges)
        for (const uint64_t size : sizes)
            Check(QualityGoal::MaxSize, static_cast<double>(size), range[0], range[1]);
}

TEST_F(TargetRuns, TargetQualityPicksWhatTheRulePicks) {
    std::set<double> values = {0.999999, 0.2};
    for (const char* file : kFiles)
        for (const int q : {30, 50, 75, 92})
            values.insert(ssim[file][q]);
    for (const auto& range : kRanges)
        for (const double value : values)
            Check(QualityGoal::Ssim, value, range[0], range[1]);
}

// The metric a probe reports is the SSIM of the very result written at its
// quality: the result file's luma decoded by libjpeg against the luma of
// the source as decoded and turned, at every quality. A probe whose samples were not
// the result's would show here.
TEST_F(TargetRuns, TheMetricIsTheResultFilesOwnSsim) {
    for (const char* file : kFiles) {
        std::string reason;
        const Raster picture = CJpegCodec().DecodeFile(source + "/" + file, reason);
        metric::LumaPlane encoded = metric::LumaOf(picture);
        ASSERT_FALSE(encoded.samples.empty()) << file << ": " << reason;
        // The runs turn every picture by 180 degrees: the samples backwards.
        std::reverse(encoded.samples.begin(), encoded.samples.end());
        for (int q = 1; q <= 100; ++q) {
            SCOPED_TRACE(std::string(file) + " quality " + std::to_string(q));
            const Bytes& result = bytes[file][q];
            const metric::LumaPlane decoded = metric::DecodeLuma(
                std::vector<unsigned char>(result.begin(), result.end()), reason);
            ASSERT_FALSE(decoded.samples.empty()) << reason;
            EXPECT_EQ(ssim[file][q], metric::MeanSsim(encoded, decoded));
        }
    }
}

TEST_F(TargetRuns, SameBytesAtEveryJobCountShardAndWithoutSimd) {
    for (const std::vector<std::string>& goal :
         {std::vector<std::string>{"--max-size", "20k"},
          std::vector<std::string>{"--target-quality", "ssim:0.93"}}) {
        SCOPED_TRACE(goal[0]);
        auto withJobs = [&](const std::string& jobs) {
            std::vector<std::string> options = goal;
            options.insert(options.end(), {"--jobs", jobs});
            return options;
        };
        const std::string one = *tree / ("jobs1" + goal[0]);
        const std::string eight = *tree / ("jobs8" + goal[0]);
        const std::string shards = *tree / ("shards" + goal[0]);
        const std::string plain = *tree / ("nosimd" + goal[0]);
        const auto first = RunTargets(withJobs("1"), source, one);
        RunTargets(withJobs("8"), source, eight);
        std::vector<std::string> shard0 = withJobs("3"), shard1 = withJobs("3");
        shard0.insert(shard0.end(), {"--shard", "0/2"});
        shard1.insert(shard1.end(), {"--shard", "1/2"});
        RunTargets(shard0, source, shards);
        RunTargets(shard1, source, shards);
        setenv("JSIMD_FORCENONE", "1", 1);
        const auto noSimd = RunTargets(withJobs("8"), source, plain);
        unsetenv("JSIMD_FORCENONE");
        for (const char* file : kFiles) {
            SCOPED_TRACE(file);
            const Bytes expected = ReadBytes(one + "/" + file);
            EXPECT_TRUE(SameBytes(ReadBytes(eight + "/" + file), expected));
            EXPECT_TRUE(SameBytes(ReadBytes(shards + "/" + file), expected));
            EXPECT_TRUE(SameBytes(ReadBytes(plain + "/" + file), expected));
            EXPECT_EQ(noSimd.at(file).metric, first.at(file).metric);
        }
    }
}

TEST_F(TargetRuns, TheSummaryGivesTheQualitiesChosenAndTheMisses) {
    std::string err;
    const std::string result = *tree / "summary";
    const ProgramResult run = RunProgram({KorvaneBatchPath(), "--max-size", "100", source, result});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("고른 품질 40-40, 목표에 못 미친 파일 5"), std::string::npos) << run.err;
    const ProgramResult dry =
        RunProgram({KorvaneBatchPath(), "-n", "--target-quality", "ssim:0.9", source, result});
    EXPECT_NE(dry.out.find("품질은 실제로 실행할 때 파일마다 40-95에서 고릅니다"),
              std::string::npos)
        << dry.out;
}

// Without resize and rotation, a chosen result no smaller than the source
// gives way to the source's bytes, as a fixed quality's does.
TEST_F(TargetRuns, KeepSmallerAppliesToTheChosenResult) {
    TempDir dir;
    const std::string from = dir / "source";
    MakeDir(from);
    WritePhoto(from + "/low.jpg", 200, 150, 8, 30);
    const ProgramResult run =
        RunProgram({KorvaneBatchPath(), "--max-size", "1M", "--quality-range", "90-100", "--report",
                    dir / "report", from, dir / "result"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir / "result/low.jpg"), ReadBytes(from + "/low.jpg"));
    const Bytes report = ReadBytes(dir / "report");
    const Json record = Json::parse(std::string(report.begin(), report.end()));
    EXPECT_EQ(record["outcome"], "kept-source");
    EXPECT_EQ(record["quality"], 100);
}

// A search's own buffers count against the memory budget: a file that fits
// the budget at a fixed quality but not with a search's is refused as too
// large, before its pixels are decoded.
TEST_F(TargetRuns, TheSearchsBuffersCountAgainstTheBudget) {
    TempDir dir;
    const std::string from = dir / "source";
    MakeDir(from);
    WritePhoto(from + "/big.jpg", 1200, 900, 9, 95);
    std::string reason;
    CJpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(from + "/big.jpg", reason)) << reason;
    const uint64_t fixed = EstimateJobBytes(decoder.Header(), 1200, 900, SizeOf(from + "/big.jpg"));
    korvane::QualityTarget target;
    target.goal = QualityGoal::Ssim;
    const uint64_t limit = fixed + TargetSearchBytes(target, 1200, 900, 3) / 2;
    const std::string limitText = std::to_string(limit);
    EXPECT_EQ(
        RunProgram({KorvaneBatchPath(), "--memory-limit", limitText, from, dir / "fixed"}).status,
        0);
    const ProgramResult searched =
        RunProgram({KorvaneBatchPath(), "--memory-limit", limitText, "--target-quality", "ssim:0.9",
                    "--report", dir / "report", from, dir / "searched"});
    EXPECT_EQ(searched.status, 1);
    const Bytes report = ReadBytes(dir / "report");
    EXPECT_EQ(Json::parse(std::string(report.begin(), report.end()))["reason_code"], "too_large");
}

// With --progressive the sizes the search weighs are the progressive
// results', so what fits is what is written.
TEST_F(TargetRuns, ProgressiveResultsFitTheSize) {
    const std::string result = *tree / "progressive";
    const auto outcomes = RunTargets({"--max-size", "15k", "--progressive"}, source, result);
    for (const char* file : kFiles) {
        SCOPED_TRACE(file);
        const Bytes made = ReadBytes(result + "/" + file);
        EXPECT_EQ(ParseJpegStructure(made).sofMarker, 0xC2);
        if (outcomes.at(file).met) {
            EXPECT_LE(made.size(), 15u * 1024);
        }
    }
}

// --subsampling through both encoders: the banded one (banded.jpg) and
// libjpeg's (the small ones); 420 is what no option gives.
TEST_F(TargetRuns, SubsamplingReachesBothEncoders) {
    const struct {
        const char* value;
        int lumaH, lumaV;
    } kSamplings[] = {{"420", 2, 2}, {"422", 2, 1}, {"444", 1, 1}};
    const std::string plain = *tree / "sampling-default";
    ASSERT_EQ(RunProgram({KorvaneBatchPath(), source, plain}).status, 0);
    for (const auto& sampling : kSamplings) {
        SCOPED_TRACE(sampling.value);
        const std::string result = *tree / (std::string("sampling-") + sampling.value);
        const ProgramResult run =
            RunProgram({KorvaneBatchPath(), "--subsampling", sampling.value, source, result});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const char* file : {"colour.jpg", "exif.jpg", "banded.jpg"}) {
            SCOPED_TRACE(file);
            const Bytes made = ReadBytes(result + "/" + file);
            const JpegStructure structure = ParseJpegStructure(made);
            EXPECT_EQ(structure.hSampling, std::vector<int>({sampling.lumaH, 1, 1}));
            EXPECT_EQ(structure.vSampling, std::vector<int>({sampling.lumaV, 1, 1}));
            EXPECT_TRUE(DecodeJpeg(made).ok);
            if (sampling.lumaV == 2) {
                EXPECT_TRUE(SameBytes(made, ReadBytes(plain + "/" + file)));
            }
        }
    }
}

}  // namespace
