/*
 * Picks the summary's first line from the counted and succeeded files.
 */
#include "batch/RunTotals.h"

#include "i18n/Messages.h"

namespace korvane {

std::string SummaryHeadline(const RunTotals& totals) {
    const int total = totals.counted;
    const int successes = totals.succeeded;
    const auto n = static_cast<unsigned long>(total);
    // Tested first, because 0 of 0 would otherwise read as all processed; 3 of 5 falls through to
    // the last line.
    if (total == 0) return Tr("jpeg 파일 없음!");
    if (total == successes) return FormatText(TrN("%d개의 파일 전부 처리 완료!", n), total);
    if (successes == 0) return FormatText(TrN("%d개의 파일중 하나도 처리 못함!", n), total);
    return FormatText(TrN("%d개의 파일중 %d개 처리함", n), total, successes);
}

}  // namespace korvane
