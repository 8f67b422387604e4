#pragma once

#include "storage/S3Client.h"

#include <map>
#include <string>

namespace korvane::storage {

// The metadata a result object carries, so that a later run can tell with
// one HEAD whether it is the result of this source under these settings:
// the source object's ETag and a digest of the settings that shape a result.
inline constexpr char kSourceEtagKey[] = "korvane-source-etag";
inline constexpr char kSettingsKey[] = "korvane-settings";

std::map<std::string, std::string> ResultMetadata(const std::string& sourceEtag,
                                                  const std::string& settingsDigest);

// True when the object's metadata names this source's ETag and these
// settings: skip-existing then leaves it, and a rerun writes nothing twice.
bool IsCurrentResult(const S3ObjectHead& result, const std::string& sourceEtag,
                     const std::string& settingsDigest);

// Keeps the credentials out of core dumps and away from other processes of
// the same user (ptrace, /proc/PID/mem): called once a run has loaded them.
// False when the kernel refuses, which the caller reports.
bool ProtectProcessSecrets();

}  // namespace korvane::storage
