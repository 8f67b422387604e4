/*
 * Formats a run's durations, byte counts, progress and closing summary as text. The functions keep
 * no state and ask for the current language on each call, so a change of language shows in the
 * next text. ProgressText and TotalsText build on the smaller formatters, which the dialogs also
 * use for single figures.
 */
#include "ui/RunTexts.h"

#include "ui/Translate.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace korvane {

namespace {

// Grouping and the decimal point of the program's language, not of the
// locale's other settings.
QLocale NumberLocale() {
    return QLocale(CurrentLanguage() == "ko" ? QLocale::Korean : QLocale::English);
}

// One decimal with grouped digits: 1234.56 becomes "1,234.6".
QString Decimal(double value) {
    return NumberLocale().toString(value, 'f', 1);
}

}  // namespace

// 3725 seconds gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05"; 65 gives "1:05". The
// leading unit is not padded, and a negative duration reads "0:00".
QString DurationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 % 60;
    const int64_t rest = seconds % 60;
    const QLatin1Char zero('0');
    const QString secondsPart = QStringLiteral("%1").arg(rest, 2, 10, zero);
    if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(secondsPart);
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, zero).arg(secondsPart);
}

QString ProgressText(const RunProgress& progress, int64_t elapsedMs) {
    const int done = progress.filesEnded;
    const QString counts = QStringLiteral("%1/%2").arg(done).arg(progress.filesTotal);
    // Without a finished file or elapsed time there is no rate to give, and the division below
    // needs a time above zero.
    if (done <= 0 || elapsedMs <= 0) return counts;
    const double rate = done * 1000.0 / static_cast<double>(elapsedMs);
    const double remaining = RemainingSeconds(progress, static_cast<double>(elapsedMs) / 1000.0);
    // Rounded to the nearest second, with a negative estimate taken as 0: 3.6 becomes 4 and reads
    // "0:04". The rate counts files, so 50 files in 2000 ms is 25.0 per second.
    const auto secondsLeft = static_cast<int64_t>(std::max(remaining, 0.0) + 0.5);
    return TrQ("%1 · %2개/초 · %3 남음").arg(counts, Decimal(rate), DurationText(secondsLeft));
}

QString ByteCountText(uint64_t bytes) {
    return NumberLocale().toString(static_cast<qulonglong>(bytes));
}

// The unit is picked from the raw count: 999 gives "999 B", 1500 "1.5 kB" and 2,500,000 "2.5 MB".
QString SizeText(uint64_t bytes) {
    if (bytes >= 1000 * 1000) return Decimal(static_cast<double>(bytes) / 1e6) + " MB";
    if (bytes >= 1000) return Decimal(static_cast<double>(bytes) / 1e3) + " kB";
    return QString::number(bytes) + " B";
}

QString TotalsText(const RunTotals& totals) {
    QStringList lines;
    // Skipped when nothing was read, as the percentage divides by the size before.
    if (totals.bytesBefore > 0) {
        const double before = static_cast<double>(totals.bytesBefore);
        const double after = static_cast<double>(totals.bytesAfter);
        const double change = (before - after) * 100.0 / before;
        // The sign picks the wording and the figure is shown without it: 1000 to 1200 bytes is
        // -20, worded as growth by 20.0%. No change counts as a reduction of 0.0%.
        const QString percent = Decimal(change >= 0 ? change : -change) + QLatin1Char('%');
        const char* sizes =
            change >= 0 ? TrNoop("크기: %1 → %2 (%3 줄어듦)") : TrNoop("크기: %1 → %2 (%3 늘어남)");
        lines << TrQ(sizes).arg(SizeText(totals.bytesBefore), SizeText(totals.bytesAfter), percent);
        lines << TrQ("(%1 → %2 바이트)")
                     .arg(ByteCountText(totals.bytesBefore), ByteCountText(totals.bytesAfter));
    }
    // Adding 500 rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    lines << TrQ("걸린 시간: %1").arg(DurationText((totals.elapsedMs + 500) / 1000));
    lines << TrQ("다시 압축 %1개, 원본 그대로 %2개, 건너뜀 %3개, 실패 %4개")
                 .arg(totals.recompressed)
                 .arg(totals.keptSource)
                 .arg(totals.skipped)
                 .arg(totals.failed);
    // The count is passed twice, once to pick the plural form and once to fill %1.
    if (totals.leftOut > 0)
        lines << TrQN("다른 종류의 파일 %1개는 제외함", static_cast<unsigned long>(totals.leftOut))
                     .arg(totals.leftOut);
    if (totals.excluded > 0)
        lines << TrQN("숨긴 이름이나 제외 규칙으로 %1개를 뺌",
                      static_cast<unsigned long>(totals.excluded))
                     .arg(totals.excluded);
    // A lowest quality of 0 leaves out the quality range, and the line on missed targets with it.
    if (totals.qualityLowest > 0) {
        lines << TrQ("고른 품질: %1-%2").arg(totals.qualityLowest).arg(totals.qualityHighest);
        if (totals.targetMissed > 0)
            lines << TrQ("목표에 못 미친 파일 %1개").arg(totals.targetMissed);
    }
    if (totals.stopped) lines << TrQ("작업을 중간에 멈췄습니다.");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace korvane
