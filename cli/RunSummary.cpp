/*
 * Builds the user-facing sentences for a finished run and for a dry run from the totals and
 * decisions it is handed. Small helpers format sizes, times, savings and left-out files, and
 * return an empty string where there is nothing to tell, so the callers can join the pieces
 * without checks. It keeps no state; wording goes through Tr, so the placeholders of a translation
 * must match the arguments in type and order.
 */
#include "cli/RunSummary.h"

#include "fileio/OpenRegularFile.h"
#include "i18n/Messages.h"

#include <cinttypes>

namespace korvane {

std::string ByteSize(uint64_t bytes) {
    if (bytes < 1000) return FormatText("%" PRIu64 " B", bytes);
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // 999.95 kB would be shown as "1000.0 kB".
    while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        // 999,960 bytes start as 999.96 kB, become 0.99996 here and print as "1.0 MB".
        value /= 1000;
        ++unit;
    }
    return FormatText("%.1f %s", value, kUnits[unit]);
}

namespace {

std::string Duration(int64_t ms) {
    if (ms < 60'000) return FormatText(Tr("%.1f초"), static_cast<double>(ms) / 1000);
    // Rounded to whole seconds before the split, so the seconds part stays below 60: 119,600 ms
    // becomes 120 s, shown as 2 minutes 00 seconds.
    const long seconds = static_cast<long>((ms + 500) / 1000);
    return FormatText(Tr("%ld분 %02ld초"), seconds / 60, seconds % 60);
}

std::string Saving(uint64_t before, uint64_t after) {
    // No share can be worked out of zero bytes, and the division below would fail.
    if (before == 0) return std::string();
    // The sizes are unsigned, so the smaller is always subtracted from the larger. 200 bytes down
    // to 150 gives 25.0% less; equal sizes count as 0.0% less.
    if (after <= before)
        return FormatText(Tr(" (%.1f%% 줄어듦)"), 100.0 * static_cast<double>(before - after) /
                                                      static_cast<double>(before));
    return FormatText(Tr(" (%.1f%% 늘어남)"),
                      100.0 * static_cast<double>(after - before) / static_cast<double>(before));
}

std::string LeftOut(int leftOut) {
    if (leftOut == 0) return std::string();
    return FormatText(Tr("; 다른 종류의 파일 %d개는 제외함"), leftOut);
}

}  // namespace

std::string SummaryDetails(const RunTotals& totals) {
    return FormatText(Tr("크기 %s → %s%s, 걸린 시간 %s; 다시 압축 %d, 원본 유지 %d, 건너뜀 %d, "
                         "실패 %d"),
                      ByteSize(totals.bytesBefore).c_str(), ByteSize(totals.bytesAfter).c_str(),
                      Saving(totals.bytesBefore, totals.bytesAfter).c_str(),
                      Duration(totals.elapsedMs).c_str(), totals.recompressed, totals.keptSource,
                      totals.skipped, totals.failed) +
           LeftOut(totals.leftOut);
}

std::string CodingMode(bool lossless, bool progressive) {
    // Both flags are tested first, since either single test would also match and drop the other
    // word.
    if (lossless && progressive) return Tr("; 무손실, 프로그레시브");
    if (lossless) return Tr("; 무손실");
    if (progressive) return Tr("; 프로그레시브");
    return std::string();
}

std::string DryRunTotals(const RunTotals& totals, int otherShard) {
    return FormatText(Tr("시험 실행: 처리할 파일 %d, 건너뛸 파일 %d, 실패할 파일 %d, 다른 몫의 "
                         "파일 %d; 아무것도 쓰지 않았습니다"),
                      totals.planned, totals.skipped, totals.failed, otherShard) +
           LeftOut(totals.leftOut);
}

// The cases that break share the ending below; the two failing ones return at once because their
// text carries a reason. The reason argument is used for LeftAlone alone.
std::string PlannedLine(const std::string& path, PlannedAction action, const std::string& reason) {
    const char* decision = "";
    switch (action) {
        case PlannedAction::Process:
            decision = Tr("처리할 파일");
            break;
        case PlannedAction::SkipExisting:
            decision = Tr("건너뜀: 결과가 이미 있고 원본과 시각이 같음");
            break;
        case PlannedAction::OtherShard:
            decision = Tr("건너뜀: 다른 몫의 파일");
            break;
        case PlannedAction::NotRegularFile:
            return path + ": " + FormatText(Tr("실패할 파일: %s"), NotARegularFileReason());
        case PlannedAction::LeftAlone:
            return path + ": " + FormatText(Tr("실패할 파일: %s"), reason.c_str());
    }
    return path + ": " + decision;
}

}  // namespace korvane
