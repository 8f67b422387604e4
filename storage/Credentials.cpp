/*
 * Finds the keys that sign requests and the region to sign for, in the environment first and in
 * the AWS tools' INI files second. LoadCredentials and ResolveRegion ask a CredentialSources for
 * variables and fall back, through ProfileName and FileOf, to ReadSection, which turns one section
 * of a file into a map. The keys end up in move-only Secret values, whose buffers are overwritten
 * when they are destroyed or replaced.
 */
#include "storage/Credentials.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace korvane::storage {

Secret::~Secret() {
    Wipe();
}

// Moving a short string copies its characters and can leave them in the source's own buffer, so
// the source is wiped too.
Secret::Secret(Secret&& other) noexcept : m_value(std::move(other.m_value)) {
    other.Wipe();
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // The old value goes before the assignment, which may free its buffer with the characters
        // still in it. The self-check above keeps this from erasing the value being moved.
        Wipe();
        m_value = std::move(other.m_value);
        other.Wipe();
    }
    return *this;
}

void Secret::Wipe() {
    // The whole capacity: a shorter value may have left a longer one behind.
    if (m_value.capacity() > 0) OPENSSL_cleanse(m_value.data(), m_value.capacity());
    m_value.clear();
}

CredentialSources ProcessCredentialSources() {
    CredentialSources sources;
    sources.environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset, so the callers fall through to their
        // next source.
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
    if (const char* home = std::getenv("HOME")) sources.home = home;
    return sources;
}

namespace {

using Section = std::map<std::string, std::string>;

std::string Trimmed(const std::string& text) {
    // The carriage return is included so that files with CRLF line ends read the same.
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// One section of an INI file as the AWS tools write it; nullopt when the
// file cannot be read or has no such section.
std::optional<Section> ReadSection(const std::string& path, const std::string& wanted) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    // Stays nullopt until the header is met, so a section without keys gives an empty map and a
    // missing one gives nullopt.
    std::optional<Section> found;
    bool inWanted = false;
    std::string line;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            inWanted = Trimmed(line.substr(1, line.size() - 2)) == wanted;
            // A section that appears twice is merged, and a later key replaces an earlier one.
            // inWanted is true only once the map exists, which the assignment below relies on.
            if (inWanted && !found) found.emplace();
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: "aws_session_token =
        // ab==" gives "ab==".
        const auto equals = line.find('=');
        if (!inWanted || equals == std::string::npos) continue;
        (*found)[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
    }
    return found;
}

std::string ProfileName(const CredentialSources& sources) {
    return sources.environment("AWS_PROFILE").value_or("default");
}

std::string FileOf(const CredentialSources& sources, const char* variable, const char* name) {
    if (auto path = sources.environment(variable)) return *path;
    return sources.home + "/.aws/" + name;
}

}  // namespace

std::optional<Credentials> LoadCredentials(const CredentialSources& sources, std::string& reason) {
    auto id = sources.environment("AWS_ACCESS_KEY_ID");
    auto secret = sources.environment("AWS_SECRET_ACCESS_KEY");
    if (id && secret) {
        Credentials credentials;
        credentials.accessKeyId = Secret(std::move(*id));
        credentials.secretAccessKey = Secret(std::move(*secret));
        if (auto token = sources.environment("AWS_SESSION_TOKEN"))
            credentials.sessionToken = Secret(std::move(*token));
        return credentials;
    }
    // Half a pair stops here instead of falling back to the file, so a mistyped variable does not
    // silently select another account.
    if (id || secret) {
        reason = "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together";
        return std::nullopt;
    }
    const std::string path = FileOf(sources, "AWS_SHARED_CREDENTIALS_FILE", "credentials");
    const std::string profile = ProfileName(sources);
    auto section = ReadSection(path, profile);
    if (!section) {
        reason = "no credentials: neither AWS_ACCESS_KEY_ID nor the profile \"" + profile +
                 "\" in " + path;
        return std::nullopt;
    }
    // A missing key reads as empty: the check below refuses that for the two required keys, while
    // an empty session token is accepted.
    auto take = [&](const char* key) {
        auto it = section->find(key);
        return it == section->end() ? std::string() : it->second;
    };
    Credentials credentials;
    credentials.accessKeyId = Secret(take("aws_access_key_id"));
    credentials.secretAccessKey = Secret(take("aws_secret_access_key"));
    credentials.sessionToken = Secret(take("aws_session_token"));
    if (credentials.accessKeyId.Empty() || credentials.secretAccessKey.Empty()) {
        reason = "the profile \"" + profile + "\" in " + path +
                 " lacks aws_access_key_id or aws_secret_access_key";
        return std::nullopt;
    }
    return credentials;
}

std::string ResolveRegion(const CredentialSources& sources) {
    if (auto region = sources.environment("AWS_REGION")) return *region;
    if (auto region = sources.environment("AWS_DEFAULT_REGION")) return *region;
    const std::string profile = ProfileName(sources);
    // The two files name sections differently: profile dev is [dev] in the credentials file but
    // [profile dev] in the config file. The default profile has no prefix in either.
    const std::string section = profile == "default" ? profile : "profile " + profile;
    if (auto found = ReadSection(FileOf(sources, "AWS_CONFIG_FILE", "config"), section)) {
        auto it = found->find("region");
        if (it != found->end() && !it->second.empty()) return it->second;
    }
    return "us-east-1";
}

}  // namespace korvane::storage
