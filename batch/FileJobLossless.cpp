// The lossless road of CFileJob: the source's coefficients instead of its
// pixels. Decode reads them (ReadCoefficients), LosslessStage turns them in
// whole blocks and writes them again, and FinishResult composes the result
// as for a fresh encoding.

#include "batch/FileJob.h"

#include "i18n/Messages.h"
#include "imaging/JpegDecoder.h"
#include "imaging/PictureStages.h"
#include "imaging/lossless/BlockTurn.h"

#include <utility>

namespace korvane {

// Runs in place of the pixel decode and leaves m_raster alone. Both sizes in m_change start equal,
// since this road never resizes.
bool CFileJob::ReadCoefficients(CJpegDecoder& decoder) {
    std::string reason;
    if (!decoder.ReadCoefficients(m_coefficients, reason)) return DecodeFailed(decoder, reason);
    m_change.fromWidth = m_change.toWidth = m_coefficients.frame.width;
    m_change.fromHeight = m_change.toHeight = m_coefficients.frame.height;
    return true;
}

bool CFileJob::LosslessStage() {
    // The move combines the asked rotation with the source's Exif orientation; with m_rotation at
    // 0 the default transform goes through the same switch.
    const UprightTransform move =
        m_rotation > 0 ? MoveForRotation(m_rotation, m_exifOrientation) : UprightTransform{};
    switch (lossless::TurnPicture(m_coefficients, move.move, m_settings.m_bTrim)) {
        case lossless::TurnResult::Turned:
            // This outcome can also come with a move of None, which must not count as a turn.
            m_turned = move.move != UprightMove::None;
            break;
        case lossless::TurnResult::TrimmedTurned:
            m_turned = true;
            m_note = Tr("가장자리의 불완전한 블록을 잘라 내고 회전했습니다 (--trim)");
            break;
        // Not a failure: m_turned stays false, so m_change records no move and no orientation
        // reset, and the unturned coefficients are still encoded below.
        case lossless::TurnResult::LeftAsIs:
            m_note =
                Tr("가로나 세로가 MCU의 정수배가 아니라서 무손실로 회전할 수 없어 그대로 "
                   "두었습니다 (--trim이면 가장자리를 잘라 냅니다)");
            break;
        case lossless::TurnResult::OutOfMemory:
            return Fail(FailureKind::OutOfMemory, Tr("회전할 수 없습니다: 메모리가 모자랍니다"));
    }
    if (m_turned) {
        m_change.move = move;
        m_change.resetOrientation = m_rotation == RotateAuto;
    }
    std::string reason;
    // Taken after the turn, and before the exchange below leaves an empty picture in the member.
    const int width = m_coefficients.frame.width;
    const int height = m_coefficients.frame.height;
    // The temporary dies with this condition, so the coefficients' memory is free before
    // FinishResult composes the result.
    if (!EncodeCoefficients(std::exchange(m_coefficients, lossless::CoefficientPicture{}),
                            m_settings.m_bProgressive, m_encoded, reason))
        return Fail(FailureKind::Other, reason);
    return FinishResult(width, height);
}

}  // namespace korvane
