#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvane::storage {

// A secret held in memory only: wiped when it goes, never printed (it has no
// stream operator and no conversion), and read only where a request is signed.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : m_value(std::move(value)) {}
    ~Secret();
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    bool Empty() const { return m_value.empty(); }
    const std::string& Reveal() const { return m_value; }

private:
    void Wipe();
    std::string m_value;
};

// The access key, as the standard environment variables and the shared
// credentials file give it. Like the secret key, the key id is never
// printed: it names an account.
struct Credentials {
    Secret accessKeyId;
    Secret secretAccessKey;
    Secret sessionToken;  // empty unless temporary credentials
};

// Where the credentials and the region come from: the environment (a getter,
// so that tests give their own) and the user's home folder.
struct CredentialSources {
    std::function<std::optional<std::string>(const char* name)> environment;
    std::string home;
};
CredentialSources ProcessCredentialSources();

// AWS_ACCESS_KEY_ID with AWS_SECRET_ACCESS_KEY (and AWS_SESSION_TOKEN) first,
// else the profile AWS_PROFILE (or "default") of AWS_SHARED_CREDENTIALS_FILE
// (or ~/.aws/credentials). Nullopt with the reason, which names variables
// and files but never a value.
std::optional<Credentials> LoadCredentials(const CredentialSources& sources, std::string& reason);

// AWS_REGION, else AWS_DEFAULT_REGION, else the profile's region in
// AWS_CONFIG_FILE (or ~/.aws/config), else "us-east-1".
std::string ResolveRegion(const CredentialSources& sources);

}  // namespace korvane::storage
