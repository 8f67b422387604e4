/*
 * Tags a result with its source's ETag and settings digest, checks a stored result against both,
 * and clears the process's dumpable flag.
 */
#include "storage/S3Results.h"

#include <sys/prctl.h>

namespace korvane::storage {

std::map<std::string, std::string> ResultMetadata(const std::string& sourceEtag,
                                                  const std::string& settingsDigest) {
    return {{kSourceEtagKey, sourceEtag}, {kSettingsKey, settingsDigest}};
}

bool IsCurrentResult(const S3ObjectHead& result, const std::string& sourceEtag,
                     const std::string& settingsDigest) {
    const auto etag = result.metadata.find(kSourceEtagKey);
    const auto settings = result.metadata.find(kSettingsKey);
    // An empty source ETag never matches, even a result that stored an empty one; a missing
    // metadata name also means not current.
    return !sourceEtag.empty() && etag != result.metadata.end() && etag->second == sourceEtag &&
           settings != result.metadata.end() && settings->second == settingsDigest;
}

bool ProtectProcessSecrets() {
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace korvane::storage
