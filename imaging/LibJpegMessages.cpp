/*
 * Turns the code and parameters that the JPEG library leaves in its error struct into a sentence
 * in the user's language. JumpBackOnError reaches FormatMessageInUserLanguage through the
 * format_message pointer; that asks MessageText, which gets a Korean format from MessageId,
 * translates it with Tr and fills in the parameters. The format alone decides how the parameters
 * are read, so adding, dropping or reordering a conversion in an entry changes what is printed.
 */
#include "imaging/LibJpegMessages.h"

#include "i18n/Messages.h"

#include <cstring>

namespace korvane::libjpeg {

// Every error code of the library; the English entries are the library's
// own texts. The damage warnings have reasons of their own (DamageReason).
const char* MessageId(int code) {
    // Naming the codes keeps each text with its error even when the numbers shift, since jerror.h
    // counts them in one enum that differs between library versions. What comes back is still the
    // untranslated id; MessageText passes it to Tr. Entries without a conversion need no special
    // care there, because printf ignores surplus arguments.
    switch (code) {
        case JERR_ARITH_NOTIMPL:
            return TrNoop("산술 부호화는 지원하지 않음");
        case JERR_BAD_ALIGN_TYPE:
            return TrNoop("ALIGN_TYPE이 잘못됨 (라이브러리 빌드 오류)");
        case JERR_BAD_ALLOC_CHUNK:
            return TrNoop("MAX_ALLOC_CHUNK가 잘못됨 (라이브러리 빌드 오류)");
        case JERR_BAD_BUFFER_MODE:
            return TrNoop("잘못된 버퍼 제어 방식");
        case JERR_BAD_COMPONENT_ID:
            return TrNoop("SOS에 잘못된 성분 ID %d");
        case JERR_BAD_DCT_COEF:
            return TrNoop("DCT 계수가 범위를 벗어남");
        case JERR_BAD_DCTSIZE:
            return TrNoop("IDCT 출력 블록 크기 %d는 지원하지 않음");
        case JERR_BAD_HUFF_TABLE:
            return TrNoop("잘못된 허프만 표 정의");
        case JERR_BAD_IN_COLORSPACE:
            return TrNoop("잘못된 입력 색 공간");
        case JERR_BAD_J_COLORSPACE:
            return TrNoop("잘못된 JPEG 색 공간");
        case JERR_BAD_LENGTH:
            return TrNoop("잘못된 마커 길이");
        // The library's version comes first and the program's second; a translation that swapped
        // them would print each under the wrong name.
        case JERR_BAD_LIB_VERSION:
            return TrNoop("JPEG 라이브러리 버전이 맞지 않음: 라이브러리는 %d, 프로그램은 %d");
        case JERR_BAD_MCU_SIZE:
            return TrNoop("인터리브 스캔에 비해 샘플링 계수가 너무 큼");
        case JERR_BAD_POOL_ID:
            return TrNoop("잘못된 메모리 풀 코드 %d");
        case JERR_BAD_PRECISION:
            return TrNoop("지원하지 않는 JPEG 데이터 정밀도 %d");
        case JERR_BAD_PROGRESSION:
            return TrNoop("잘못된 점진 매개변수 Ss=%d Se=%d Ah=%d Al=%d");
        case JERR_BAD_PROG_SCRIPT:
            return TrNoop("스캔 스크립트 항목 %d의 점진 매개변수가 잘못됨");
        case JERR_BAD_SAMPLING:
            return TrNoop("잘못된 샘플링 계수");
        case JERR_BAD_SCAN_SCRIPT:
            return TrNoop("스캔 스크립트 항목 %d이(가) 잘못됨");
        case JERR_BAD_STATE:
            return TrNoop("JPEG 라이브러리를 잘못된 상태 %d에서 호출함");
        case JERR_BAD_STRUCT_SIZE:
            return TrNoop("JPEG 매개변수 구조체 크기가 맞지 않음: 라이브러리 %u, 프로그램 %u");
        case JERR_BAD_VIRTUAL_ACCESS:
            return TrNoop("잘못된 가상 배열 접근");
        case JERR_BUFFER_SIZE:
            return TrNoop("JPEG 라이브러리에 준 버퍼가 너무 작음");
        case JERR_CANT_SUSPEND:
            return TrNoop("여기서는 멈출 수 없음");
        case JERR_CCIR601_NOTIMPL:
            return TrNoop("CCIR601 샘플링은 지원하지 않음");
        // The number of components found comes first, then the limit.
        case JERR_COMPONENT_COUNT:
            return TrNoop("색 성분이 너무 많음: %d개, 최대 %d개");
        case JERR_CONVERSION_NOTIMPL:
            return TrNoop("지원하지 않는 색 변환 요청");
        case JERR_DAC_INDEX:
            return TrNoop("잘못된 DAC 색인 %d");
        case JERR_DAC_VALUE:
            return TrNoop("잘못된 DAC 값 0x%x");
        case JERR_DHT_INDEX:
            return TrNoop("잘못된 DHT 색인 %d");
        case JERR_DQT_INDEX:
            return TrNoop("잘못된 DQT 색인 %d");
        case JERR_EMPTY_IMAGE:
            return TrNoop("빈 JPEG 그림 (DNL은 지원하지 않음)");
        case JERR_EMS_READ:
            return TrNoop("EMS 읽기 실패");
        case JERR_EMS_WRITE:
            return TrNoop("EMS 쓰기 실패");
        case JERR_EOI_EXPECTED:
            return TrNoop("스캔이 하나보다 많음");
        case JERR_FILE_READ:
            return TrNoop("입력 파일 읽기 오류");
        case JERR_FILE_WRITE:
            return TrNoop("출력 파일 쓰기 오류 (디스크 공간이 모자랄 수 있음)");
        case JERR_FRACT_SAMPLE_NOTIMPL:
            return TrNoop("분수 샘플링은 지원하지 않음");
        case JERR_HUFF_CLEN_OVERFLOW:
            return TrNoop("허프만 부호 길이 표가 넘침");
        case JERR_HUFF_MISSING_CODE:
            return TrNoop("허프만 부호 표 항목이 없음");
        // The parameter is the largest side the library accepts, not the size of the refused
        // picture.
        case JERR_IMAGE_TOO_BIG:
            return TrNoop("그림의 변은 %u 픽셀까지만 지원함");
        case JERR_INPUT_EMPTY:
            return TrNoop("빈 입력 파일");
        case JERR_INPUT_EOF:
            return TrNoop("입력 파일이 너무 일찍 끝남");
        case JERR_MISMATCHED_QUANT_TABLE:
            return TrNoop("양자화 표 %d을(를) 여러 번 써서 변환할 수 없음");
        case JERR_MISSING_DATA:
            return TrNoop("스캔 스크립트가 모든 데이터를 보내지 않음");
        case JERR_MODE_CHANGE:
            return TrNoop("잘못된 색 양자화 방식 변경");
        case JERR_NOTIMPL:
            return TrNoop("요청한 기능들을 함께 쓸 수 없음");
        case JERR_NOT_COMPILED:
            return TrNoop("요청한 기능이 라이브러리에 빌드되지 않음");
        case JERR_NO_BACKING_STORE:
            return TrNoop("보조 저장소를 지원하지 않음");
        case JERR_NO_HUFF_TABLE:
            return TrNoop("허프만 표 0x%02x이(가) 정의되지 않음");
        case JERR_NO_IMAGE:
            return TrNoop("JPEG 데이터에 그림이 없음");
        case JERR_NO_QUANT_TABLE:
            return TrNoop("양자화 표 0x%02x이(가) 정의되지 않음");
        // The parameters are the two bytes found in place of the SOI marker: a file starting with
        // 0x42 0x4D reads "0x42 0x4d", as %02x prints lowercase digits.
        case JERR_NO_SOI:
            return TrNoop("JPEG 파일이 아님: 0x%02x 0x%02x로 시작함");
        case JERR_OUT_OF_MEMORY:
            return TrNoop("메모리가 모자람 (경우 %d)");
        case JERR_QUANT_COMPONENTS:
            return TrNoop("색 성분을 %d개보다 많이 양자화할 수 없음");
        case JERR_QUANT_FEW_COLORS:
            return TrNoop("%d색보다 적게 양자화할 수 없음");
        case JERR_QUANT_MANY_COLORS:
            return TrNoop("%d색보다 많게 양자화할 수 없음");
        case JERR_SOF_DUPLICATE:
            return TrNoop("잘못된 JPEG 파일 구조: SOF 마커가 둘");
        case JERR_SOF_NO_SOS:
            return TrNoop("잘못된 JPEG 파일 구조: SOS 마커가 없음");
        case JERR_SOF_UNSUPPORTED:
            return TrNoop("지원하지 않는 JPEG 방식: SOF 유형 0x%02x");
        case JERR_SOI_DUPLICATE:
            return TrNoop("잘못된 JPEG 파일 구조: SOI 마커가 둘");
        case JERR_SOS_NO_SOF:
            return TrNoop("잘못된 JPEG 파일 구조: SOF 앞에 SOS");
        // The one entry with %s, which makes MessageText read the string parameter. A %s in an
        // entry whose error carries integers would print their bytes as characters.
        case JERR_TFILE_CREATE:
            return TrNoop("임시 파일 %s을(를) 만들지 못함");
        case JERR_TFILE_READ:
            return TrNoop("임시 파일 읽기 실패");
        case JERR_TFILE_SEEK:
            return TrNoop("임시 파일 위치 옮기기 실패");
        case JERR_TFILE_WRITE:
            return TrNoop("임시 파일 쓰기 실패 (디스크 공간이 모자랄 수 있음)");
        case JERR_TOO_LITTLE_DATA:
            return TrNoop("프로그램이 보낸 줄이 너무 적음");
        case JERR_UNKNOWN_MARKER:
            return TrNoop("지원하지 않는 마커 유형 0x%02x");
        case JERR_VIRTUAL_BUG:
            return TrNoop("가상 배열 관리자 오류");
        case JERR_WIDTH_OVERFLOW:
            return TrNoop("그림이 이 구현에 비해 너무 넓음");
        case JERR_XMS_READ:
            return TrNoop("XMS 읽기 실패");
        case JERR_XMS_WRITE:
            return TrNoop("XMS 쓰기 실패");
        case JERR_BAD_CROP_SPEC:
            return TrNoop("잘못된 자르기 요청");
        case JERR_NO_ARITH_TABLE:
            return TrNoop("산술 부호 표 0x%02x이(가) 정의되지 않음");
        // Takes six integers in order, p[0] to p[5] in MessageText. %c also expects an int
        // argument, so the last one can come from the same array.
        case JERR_BAD_DROP_SAMPLING:
            return TrNoop("성분 %d: 샘플링 비율 %d:%d, %d:%d, %c이(가) 맞지 않음");
        // The library's warning and trace codes land here as well, having no case above. Null
        // makes MessageText report the bare number, so a code added by a newer library still gives
        // a readable sentence.
        default:
            return nullptr;
    }
}

// Works on msg_code and msg_parm as the library's error macros left them, so it must run before
// another message overwrites them.
std::string MessageText(const jpeg_error_mgr& err) {
    const char* id = MessageId(err.msg_code);
    if (!id) return FormatText(Tr("JPEG 라이브러리 오류 %d"), err.msg_code);
    const char* format = Tr(id);
    char text[JMSG_LENGTH_MAX];
    // msg_parm is a union of eight ints and a string: an error fills one of the two, and the other
    // view of the same bytes is meaningless. That is why the format is searched before either is
    // passed on.
    const auto& p = err.msg_parm.i;
    // As the library's own format_message: a text with %s takes the string
    // parameter, every other one the integers. The catalogue test checks
    // that each translation takes the conversions of the library's text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (std::strstr(format, "%s"))
        std::snprintf(text, sizeof text, format, err.msg_parm.s);
    else
        std::snprintf(text, sizeof text, format, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
#pragma GCC diagnostic pop
    return text;
}

// The string is destroyed when this returns, so JumpBackOnError's longjmp, which comes afterwards,
// does not skip its destructor.
void FormatMessageInUserLanguage(j_common_ptr cinfo, char* buffer) {
    const std::string text = MessageText(*cinfo->err);
    // The finished text goes through "%s" because a percent sign in it would otherwise be read as
    // a conversion.
    std::snprintf(buffer, JMSG_LENGTH_MAX, "%s", text.c_str());
}

}  // namespace korvane::libjpeg
