#pragma once

#include "storage/Credentials.h"
#include "storage/HttpTransfer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::storage {

// Where the store answers: scheme and host[:port], from --s3-endpoint or
// AWS_ENDPOINT_URL; buckets are addressed in the path.
struct S3Endpoint {
    std::string scheme = "https";
    std::string host;
};

// Parses "http://127.0.0.1:9000" or "https://store.example"; nullopt with a
// reason for anything else (a path, a user name, no host).
std::optional<S3Endpoint> ParseEndpoint(const std::string& url, std::string& reason);

// Plain HTTP sends the signature's scope and every byte in the clear: allowed
// to a loopback address, elsewhere only when asked for.
bool EndpointAllowed(const S3Endpoint& endpoint, bool allowHttp, std::string& reason);

// Bounded in count and in time; the waits grow as base x 2^try, capped, each
// drawn at random below that ("full jitter") so that many workers that
// failed together do not come back together.
struct RetryPolicy {
    int maxAttempts = 6;
    std::chrono::milliseconds base{200};
    std::chrono::milliseconds cap{5000};
    std::chrono::milliseconds total{60000};
};

struct S3Settings {
    S3Endpoint endpoint;
    std::string region;
    RetryPolicy retry;
    uint64_t maxObjectBytes = 64 << 20;
};

enum class S3Outcome {
    Ok,
    NotFound,
    Refused,    // the store said no for good: access, signature, a bad request
    Transient,  // unreachable, reset, timed out, throttled or a 5xx, after every retry
};

struct S3Status {
    S3Outcome outcome = S3Outcome::Ok;
    long httpStatus = 0;
    std::string code;    // the store's error code ("SlowDown"), when it gave one
    std::string reason;  // for the user; never holds a credential
    int attempts = 0;

    bool Ok() const { return outcome == S3Outcome::Ok; }
    bool Transient() const { return outcome == S3Outcome::Transient; }
};

struct S3ObjectEntry {
    std::string key;
    uint64_t size = 0;
    std::string etag;
    int64_t modified = -1;  // LastModified, seconds since the epoch; -1 unknown
};

struct S3ListPage {
    std::vector<S3ObjectEntry> objects;
    std::string nextToken;  // empty on the last page
};

struct S3ObjectHead {
    uint64_t size = 0;
    std::string etag;
    int64_t modified = -1;  // Last-Modified, seconds since the epoch; -1 unknown
    std::map<std::string, std::string> metadata;  // x-amz-meta-NAME, NAME lower case
};

// The requests of one thread to an S3-compatible store, each signed with
// Signature Version 4 and tried again under the retry policy.
class CS3Client {
public:
    CS3Client(S3Settings settings, std::shared_ptr<const Credentials> credentials);

    S3Status ListPage(const std::string& bucket, const std::string& prefix,
                      const std::string& continuationToken, int maxKeys, S3ListPage& page);
    S3Status Get(const std::string& bucket, const std::string& key, std::string& body,
                 S3ObjectHead& head);
    S3Status Head(const std::string& bucket, const std::string& key, S3ObjectHead& head);
    // Whole or absent: the store checks the body against its SHA-256 before
    // it keeps it.
    S3Status Put(const std::string& bucket, const std::string& key, std::string_view body,
                 const std::map<std::string, std::string>& metadata);

    // Replaces the waits between tries (the tests count them instead).
    void SetSleeper(std::function<void(std::chrono::milliseconds)> sleeper) {
        m_sleep = std::move(sleeper);
    }

private:
    struct Call {
        std::string method;
        std::string bucket;
        std::string key;
        std::vector<std::pair<std::string, std::string>> query;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string_view body;
    };
    S3Status Send(const Call& call, HttpResponse& response);
    S3Status SendOnce(const Call& call, HttpResponse& response);

    S3Settings m_settings;
    std::shared_ptr<const Credentials> m_credentials;
    CHttpTransfer m_transfer;
    std::function<void(std::chrono::milliseconds)> m_sleep;
    uint64_t m_jitterState;
};

// What a ListObjectsV2 response (with encoding-type=url) holds; false when it
// is not such a document.
bool ParseListResponse(const std::string& xml, S3ListPage& page);

}  // namespace korvane::storage
