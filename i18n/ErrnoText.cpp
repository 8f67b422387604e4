/*
 * Turns an errno value into a message in the selected language. A switch maps the number to a
 * Korean literal, which is both the text shown in Korean and the key Tr looks up in the catalogue
 * for other languages. The lookup happens on each call, so the result follows the language that
 * SelectLanguage has set by then. A number without an entry still gives a text, one that carries
 * the number itself.
 */
#include "i18n/Messages.h"

#include <cerrno>

namespace korvane {

namespace {

// The system errors that reading, writing, renaming and listing files can
// meet; the English entries are the C library's own texts.
const char* ErrnoId(int error) {
    switch (error) {
        case ENOENT:
            // Rewording a literal here changes its catalogue key: until the catalogue follows,
            // dgettext finds no entry and hands back the Korean text.
            return TrNoop("그런 파일이나 폴더가 없음");
        case EACCES:
            return TrNoop("권한이 없음");
        case EPERM:
            return TrNoop("허용되지 않는 작업");
        case ENOSPC:
            return TrNoop("장치에 남은 공간이 없음");
        case EDQUOT:
            return TrNoop("디스크 할당량을 넘음");
        case EFBIG:
            return TrNoop("파일이 너무 큼");
        case EROFS:
            return TrNoop("읽기 전용 파일 시스템");
        case EIO:
            return TrNoop("입출력 오류");
        case ENOTDIR:
            return TrNoop("폴더가 아님");
        case EISDIR:
            return TrNoop("폴더임");
        case ELOOP:
            return TrNoop("심볼릭 링크가 너무 여러 번 이어짐");
        case ENAMETOOLONG:
            return TrNoop("파일 이름이 너무 긺");
        case EMFILE:
            return TrNoop("열린 파일이 너무 많음");
        case ENFILE:
            return TrNoop("시스템에 열린 파일이 너무 많음");
        case ENOMEM:
            return TrNoop("메모리를 할당할 수 없음");
        case EEXIST:
            return TrNoop("파일이 이미 있음");
        case EXDEV:
            return TrNoop("다른 장치에 걸친 링크는 만들 수 없음");
        case EBUSY:
            return TrNoop("장치나 자원이 사용 중");
        case ETXTBSY:
            return TrNoop("실행 중인 파일이라 바꿀 수 없음");
        case ENXIO:
            return TrNoop("그런 장치나 주소가 없음");
        case EINVAL:
            return TrNoop("잘못된 인수");
        case ESTALE:
            return TrNoop("더 이상 쓸 수 없는 파일 핸들");
        case EINTR:
            return TrNoop("시스템 호출이 중단됨");
        // On Linux both names have one value, so a separate case for the other would be a
        // duplicate label and not compile.
        case EAGAIN:  // also EWOULDBLOCK
            return TrNoop("자원을 잠시 쓸 수 없음");
        case EBADF:
            return TrNoop("잘못된 파일 디스크립터");
        case ENOTEMPTY:
            return TrNoop("폴더가 비어 있지 않음");
        case EMLINK:
            return TrNoop("링크가 너무 많음");
        case EOVERFLOW:
            return TrNoop("값이 데이터 형식에 비해 너무 큼");
        case ENODEV:
            return TrNoop("그런 장치가 없음");
        case ENOTSUP:  // also EOPNOTSUPP
            return TrNoop("지원하지 않는 작업");
        case ETIMEDOUT:
            return TrNoop("연결 시간이 다 됨");
        case ENOTCONN:
            return TrNoop("전송 끝점이 연결되어 있지 않음");
        case EPIPE:
            return TrNoop("파이프가 끊어짐");
        case ESPIPE:
            return TrNoop("위치를 옮길 수 없음");
        case EFAULT:
            return TrNoop("잘못된 주소");
        case ENOLCK:
            return TrNoop("쓸 수 있는 잠금이 없음");
        case ENOSYS:
            return TrNoop("구현되지 않은 기능");
        case ECANCELED:
            return TrNoop("작업이 취소됨");
        // This name, ENOMEDIUM and EUCLEAN are Linux additions, not POSIX ones.
        case EREMOTEIO:
            return TrNoop("원격 입출력 오류");
        case ENOMEDIUM:
            return TrNoop("매체가 없음");
        case EUCLEAN:
            return TrNoop("구조를 정리해야 함");
        default:
            // Null tells ErrnoText to fall back to the numbered text.
            return nullptr;
    }
}

}  // namespace

std::string ErrnoText(int error) {
    if (const char* id = ErrnoId(error)) return Tr(id);
    // A translation of this format must keep exactly one %d, since FormatText hands it to
    // vsnprintf with a single int; 9999 gives "시스템 오류 9999".
    return FormatText(Tr("시스템 오류 %d"), error);
}

}  // namespace korvane
