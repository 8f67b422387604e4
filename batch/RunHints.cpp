/*
 * Compares a run's totals with its settings and returns translated advice; each condition is
 * tested by itself and appends in a fixed order, so a run with nothing to advise gives an empty
 * list.
 */
#include "batch/RunHints.h"

#include "i18n/Messages.h"

namespace korvane {

std::vector<std::string> RunHints(const BatchSettings& settings, const RunTotals& totals,
                                  int filesInSubfolders) {
    std::vector<std::string> hints;
    if (totals.counted == 0 && !settings.m_bSubfolders && filesInSubfolders > 0)
        hints.push_back(FormatText(
            TrN("맨 위 폴더에는 JPEG 파일이 없고 하위 폴더에 %d개 있습니다. -r(대화 상자의 "
                "'하위폴더')을 켜면 처리합니다.",
                static_cast<unsigned long>(filesInSubfolders)),
            filesInSubfolders));
    // Silent when the setting is already on, since all the hint does is suggest it.
    if (totals.enlargedGrew > 0 && !settings.m_bNoEnlarge)
        hints.push_back(FormatText(
            TrN("%d개는 확대되어 원본보다 커졌습니다. --no-enlarge(대화 상자의 '작은 사진은 "
                "키우지 않기')는 그런 사진을 그대로 둡니다.",
                static_cast<unsigned long>(totals.enlargedGrew)),
            totals.enlargedGrew));
    // One file written, fresh or kept, is enough to drop this hint, and so is a stop or a dry run.
    if (totals.skipped > 0 && totals.recompressed == 0 && totals.keptSource == 0 &&
        !totals.stopped && !settings.m_bDryRun)
        hints.push_back(FormatText(
            TrN("%d개의 파일 모두 결과가 이미 있어 건너뛰었습니다(--skip-existing). 다시 "
                "압축한 파일은 없습니다.",
                static_cast<unsigned long>(totals.skipped)),
            totals.skipped));
    return hints;
}

}  // namespace korvane
