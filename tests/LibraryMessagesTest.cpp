// The reasons that come from the JPEG library and from the C library, in
// the user's language: every error code libjpeg has and every errno value
// that reading, writing and listing files can meet has a Korean text, whose
// English entry is the library's own text.
#include "i18n/Messages.h"
#include "imaging/JpegCodec.h"
#include "imaging/LibJpegMessages.h"
#include "tests/support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// Every message of the library's header, with its name.
struct LibraryMessage {
    int code;
    const char* name;
};

const std::vector<LibraryMessage>& LibraryMessages() {
    static const std::vector<LibraryMessage> messages = {
#define JMESSAGE(code, string) {code, #code},
#include <jerror.h>
#undef JMESSAGE
    };
    return messages;
}

// The error codes: the ones that end a decode or an encode.
std::vector<LibraryMessage> ErrorCodes() {
    std::vector<LibraryMessage> errors;
    for (const LibraryMessage& message : LibraryMessages())
        if (std::strncmp(message.name, "JERR_", 5) == 0) errors.push_back(message);
    return errors;
}

// The library's own English text of a code.
std::string LibraryText(int code) {
    jpeg_error_mgr err;
    jpeg_std_error(&err);
    return err.jpeg_message_table[code];
}

// The printf conversions of a text, in order.
std::vector<std::string> Conversions(const std::string& text) {
    static const std::regex kConversion(R"(%[-#0-9.]*[a-z])");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kConversion);
         it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// Korean: at least one Hangul syllable (UTF-8 lead bytes 0xEA to 0xED).
bool HasHangul(const std::string& text) {
    for (const unsigned char byte : text)
        if (byte >= 0xEA && byte <= 0xED) return true;
    return false;
}

class Language {
public:
    explicit Language(const char* locale) {
        setenv("LC_ALL", locale, 1);
        SelectLanguage();
    }
    ~Language() {
        setenv("LC_ALL", "ko_KR.UTF-8", 1);
        SelectLanguage();
    }
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;
};

TEST(LibJpegMessages, EveryErrorCodeHasAKoreanTextWithTheLibrarysConversions) {
    const std::vector<LibraryMessage> errors = ErrorCodes();
    ASSERT_GT(errors.size(), 70u);  // the header was read
    for (const LibraryMessage& error : errors) {
        SCOPED_TRACE(error.name);
        const char* id = libjpeg::MessageId(error.code);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(Conversions(id), Conversions(LibraryText(error.code)));
        EXPECT_TRUE(HasHangul(id)) << id;
    }
}

TEST(LibJpegMessages, TheEnglishEntriesAreTheLibrarysOwnTexts) {
    const Language english("en_US.UTF-8");
    ASSERT_EQ(CurrentLanguage(), "en");
    for (const LibraryMessage& error : ErrorCodes()) {
        SCOPED_TRACE(error.name);
        EXPECT_EQ(std::string(Tr(libjpeg::MessageId(error.code))), LibraryText(error.code));
    }
}

// Filled in with the widest numbers, every text still fits the library's
// buffer, so none is cut in the middle of a character.
TEST(LibJpegMessages, EveryTextFitsTheLibrarysBufferInEachLanguage) {
    for (const char* locale : {"ko_KR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        const Language language(locale);
        for (const LibraryMessage& error : ErrorCodes()) {
            SCOPED_TRACE(error.name);
            jpeg_error_mgr err;
            jpeg_std_error(&err);
            err.msg_code = error.code;
            for (int& parameter : err.msg_parm.i)
                parameter = INT_MIN;
            if (Conversions(Tr(libjpeg::MessageId(error.code))) == std::vector<std::string>{"%s"})
                std::snprintf(err.msg_parm.s, JMSG_STR_PARM_MAX, "%s",
                              std::string(JMSG_STR_PARM_MAX - 1, 'x').c_str());
            EXPECT_LT(libjpeg::MessageText(err).size(), size_t{JMSG_LENGTH_MAX - 1});
        }
    }
}

TEST(LibJpegMessages, ACodeWithoutATextGivesItsNumber) {
    jpeg_error_mgr err;
    jpeg_std_error(&err);
    err.msg_code = 9999;
    EXPECT_EQ(libjpeg::MessageText(err), "JPEG 라이브러리 오류 9999");
    const Language english("en_US.UTF-8");
    EXPECT_EQ(libjpeg::MessageText(err), "JPEG library error 9999");
}

// The codec's failures carry the translated text with its parameters.
TEST(LibJpegMessages, TheDecoderSaysWhyInTheUsersLanguage) {
    TempDir dir;
    WriteText(dir / "text.jpg", "hello, not a picture");
    WriteText(dir / "empty.jpg", "");
    const struct {
        const char* locale;
        const char* notJpeg;
        const char* empty;
        const char* missing;
    } cases[] = {
        {"ko_KR.UTF-8", "JPEG 파일이 아님: 0x68 0x65로 시작함", "빈 입력 파일",
         "그런 파일이나 폴더가 없음"},
        {"en_US.UTF-8", "Not a JPEG file: starts with 0x68 0x65", "Empty input file",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const Language language(c.locale);
        std::string reason;
        EXPECT_TRUE(CJpegCodec().DecodeFile(dir / "text.jpg", reason).pixels.empty());
        EXPECT_EQ(reason, c.notJpeg);
        EXPECT_TRUE(CJpegCodec().DecodeFile(dir / "empty.jpg", reason).pixels.empty());
        EXPECT_EQ(reason, c.empty);
        EXPECT_TRUE(CJpegCodec().DecodeFile(dir / "missing.jpg", reason).pixels.empty());
        EXPECT_EQ(reason, c.missing);
    }
}

// The errno values the file paths can meet: opening, reading, writing,
// syncing, renaming, linking and listing files and folders, on local and
// network file systems, under limits and signals.
const int kFileErrors[] = {
    ENOENT,    EACCES,    EPERM,        ENOSPC,    EDQUOT, EFBIG,  EROFS,  EIO,       ENOTDIR,
    EISDIR,    ELOOP,     ENAMETOOLONG, EMFILE,    ENFILE, ENOMEM, EEXIST, EXDEV,     EBUSY,
    ETXTBSY,   ENXIO,     EINVAL,       ESTALE,    EINTR,  EAGAIN, EBADF,  ENOTEMPTY, EMLINK,
    EOVERFLOW, ENODEV,    EOPNOTSUPP,   ETIMEDOUT, EPIPE,  EFAULT, ENOLCK, ENOSYS,    ECANCELED,
    EREMOTEIO, ENOMEDIUM, EUCLEAN,      ENOTCONN,  ESPIPE,
};

TEST(ErrnoTexts, EveryFileErrorHasAKoreanTextAndTheCLibrarysEnglish) {
    for (const int error : kFileErrors) {
        SCOPED_TRACE(std::string("errno ") + std::to_string(error) + " " + strerrorname_np(error));
        const std::string korean = ErrnoText(error);
        EXPECT_TRUE(HasHangul(korean)) << korean;
        EXPECT_EQ(korean.find("시스템 오류"), std::string::npos) << korean;
        std::string english, libraryEnglish;
        {
            const Language language("en_US.UTF-8");
            english = ErrnoText(error);
            // The C library speaks the locale's language too.
            libraryEnglish = std::strerror(error);
        }
        EXPECT_EQ(english, libraryEnglish);
    }
}

TEST(ErrnoTexts, AnUnlistedValueGivesItsNumber) {
    EXPECT_EQ(ErrnoText(EHWPOISON), "시스템 오류 " + std::to_string(EHWPOISON));
    const Language english("en_US.UTF-8");
    EXPECT_EQ(ErrnoText(EHWPOISON), "system error " + std::to_string(EHWPOISON));
}

}  // namespace
