#pragma once

#include "storage/Credentials.h"

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::storage {

// One HTTP request as Signature Version 4 sees it. The path is the object's
// path as it goes on the wire (already percent-encoded, see UriEncode); the
// query parameters and header values are raw.
struct RequestToSign {
    std::string method;
    std::string host;  // with ":port" when the URL has one
    std::string encodedPath;
    std::vector<std::pair<std::string, std::string>> query;
    // Headers to sign besides host and the x-amz-date, x-amz-content-sha256
    // and x-amz-security-token that SignRequest adds; names in any case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payloadSha256Hex;
};

// RFC 3986 percent-encoding as the signature wants it: unreserved characters
// kept, every other byte as %XX (upper case); '/' kept when keepSlash.
std::string UriEncode(std::string_view text, bool keepSlash);

// The query string as it is both sent and signed: sorted by name, each name
// and value encoded.
std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

// "20270102T173000Z" for a time.
std::string AmzDate(std::time_t when);

struct SignedRequest {
    // Every header the request must carry for the signature to hold,
    // Authorization last; its value names the key id, so none of these is
    // ever logged.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Signs the request for the S3 service of a region at a time: the canonical
// request, the string to sign, the key derived from the secret by date,
// region and service, and the Authorization header.
SignedRequest SignRequest(const RequestToSign& request, const Credentials& credentials,
                          const std::string& region, std::time_t when);

}  // namespace korvane::storage
