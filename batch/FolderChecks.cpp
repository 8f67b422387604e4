/*
 * Checks a run's source and result folders and puts a sentence in error when one cannot be used.
 * CheckFolder tests a single folder for existence, type and permission in that order, and the
 * first failure decides the text; the public functions map its answer to a FolderCheck.
 * CheckRunFolders compares the two folders only once both have passed on their own.
 */
#include "batch/FolderChecks.h"

#include "fileio/FolderIdentity.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace korvane {

namespace {

// One set of sentences per role, so that CheckFolder can serve both the source and the result.
// kSource and kResult fill the fields by position, so the order here matters.
struct FolderTexts {
    const char* missing;
    const char* notAFolder;
    const char* cannotExamine;
    const char* noAccess;
};

// "text: folder", with the errno text after it when there is one.
std::string FolderMessage(const char* text, const std::string& folder, int error = 0) {
    std::string message = std::string(Tr(text)) + ": " + folder;
    if (error != 0) message += std::string(": ") + ErrnoText(error);
    return message;
}

// False with the sentence in error; missing tells a folder that is not there.
bool CheckFolder(const std::string& folder, int access, const FolderTexts& texts,
                 std::string& error, bool& missing) {
    missing = false;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        // stat follows links, so a link whose target is gone counts as missing too. Other errors,
        // such as EACCES on a parent folder, leave missing false and show the errno text.
        missing = errno == ENOENT;
        error = missing ? FolderMessage(texts.missing, folder)
                        : FolderMessage(texts.cannotExamine, folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = FolderMessage(texts.notAFolder, folder);
        return false;
    }
    // The :: is needed because the parameter access hides the function. X_OK on a folder is the
    // right to reach the entries in it, which is needed besides R_OK or W_OK to work with its
    // files.
    if (::access(folder.c_str(), access) != 0) {
        error = FolderMessage(texts.noAccess, folder, errno);
        return false;
    }
    return true;
}

const FolderTexts kSource = {
    TrNoop("원본 폴더가 없습니다"),
    TrNoop("원본이 폴더가 아닙니다"),
    TrNoop("원본 폴더를 살펴볼 수 없습니다"),
    TrNoop("원본 폴더를 읽을 수 없습니다"),
};
const FolderTexts kResult = {
    TrNoop("결과 폴더가 없습니다"),
    TrNoop("결과가 폴더가 아닙니다"),
    TrNoop("결과 폴더를 살펴볼 수 없습니다"),
    TrNoop("결과 폴더에 쓸 수 없습니다"),
};

}  // namespace

FolderCheck CheckOneFolder(const std::string& folder, bool isSource, std::string& error) {
    bool missing = false;
    if (isSource)
        return CheckFolder(TrimWhiteSpace(folder), R_OK | X_OK, kSource, error, missing)
                   ? FolderCheck::Ok
                   : FolderCheck::SourceProblem;
    if (CheckFolder(TrimWhiteSpace(folder), W_OK | X_OK, kResult, error, missing))
        return FolderCheck::Ok;
    return missing ? FolderCheck::ResultMissing : FolderCheck::ResultProblem;
}

FolderCheck CheckRunFolders(const std::string& sourceFolder, const std::string& resultFolder,
                            bool inPlace, std::string& error) {
    const std::string source = TrimWhiteSpace(sourceFolder);
    const std::string result = TrimWhiteSpace(resultFolder);
    bool missing = false;
    if (!CheckFolder(source, R_OK | X_OK, kSource, error, missing))
        return FolderCheck::SourceProblem;
    if (!CheckFolder(result, W_OK | X_OK, kResult, error, missing))
        return missing ? FolderCheck::ResultMissing : FolderCheck::ResultProblem;
    if (!inPlace && IsSameFolder(source, result)) {
        error =
            Tr("결과 폴더가 원본 폴더와 같아서 원본 파일이 다시 압축된 파일로 바뀝니다. "
               "그래도 하려면 --in-place를 주십시오");
        return FolderCheck::SameFolder;
    }
    // Results would land on the source's own files (RESULT/x/a.jpg for x/x/a.jpg).
    if (IsAncestorFolder(result, source)) {
        error = Tr("결과 폴더가 원본 폴더를 품고 있어서 결과가 원본 파일에 씌워집니다");
        return FolderCheck::ResultAboveSource;
    }
    return FolderCheck::Ok;
}

bool MakeResultFolder(const std::string& resultFolder, std::string& error) {
    const std::string result = TrimWhiteSpace(resultFolder);
    std::error_code made;
    // create_directories returns false for a folder that already exists, so success is read from
    // the error code instead.
    std::filesystem::create_directories(result, made);
    if (!made) return true;
    error = FolderMessage(TrNoop("결과 폴더를 만들 수 없습니다"), result, made.value());
    return false;
}

}  // namespace korvane
