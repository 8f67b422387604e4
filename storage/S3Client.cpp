/*
 * Talks to an S3-compatible store: lists, reads, inspects and writes objects, and checks what
 * arrives. The public methods describe a request as a Call and hand it to Send, which repeats
 * SendOnce while the failure looks temporary and the retry limits allow. SendOnce signs the call,
 * sends it through the client's CHttpTransfer and sorts the result into an outcome. That transfer
 * and the jitter state are used without a lock, so a client belongs to one thread at a time.
 */
#include "storage/S3Client.h"

#include "storage/Digest.h"
#include "storage/ObjectTime.h"
#include "storage/SigV4.h"

#include <tinyxml2.h>

#include <arpa/inet.h>

#include <algorithm>
#include <random>
#include <thread>

namespace korvane::storage {

std::optional<S3Endpoint> ParseEndpoint(const std::string& url, std::string& reason) {
    const auto schemeEnd = url.find("://");
    S3Endpoint endpoint;
    if (schemeEnd != std::string::npos) endpoint.scheme = url.substr(0, schemeEnd);
    if (schemeEnd == std::string::npos ||
        (endpoint.scheme != "http" && endpoint.scheme != "https")) {
        reason = "the endpoint must start with http:// or https://";
        return std::nullopt;
    }
    std::string host = url.substr(schemeEnd + 3);
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty() || host.find_first_of("/@?# ") != std::string::npos) {
        reason = "the endpoint must be a scheme and a host with an optional port, nothing more";
        return std::nullopt;
    }
    endpoint.host = host;
    return endpoint;
}

namespace {

// The host without its port, and without the brackets of an IPv6 address.
std::string HostName(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    // Without a colon rfind gives npos, and the whole host is returned.
    return host.substr(0, host.rfind(':'));
}

bool Loopback(const std::string& name) {
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

bool EndpointAllowed(const S3Endpoint& endpoint, bool allowHttp, std::string& reason) {
    if (endpoint.scheme == "https" || allowHttp || Loopback(HostName(endpoint.host))) return true;
    reason = "plain HTTP is used only to a loopback address unless --s3-allow-http is given";
    return false;
}

namespace {

std::string UrlDecoded(const char* text) {
    std::string out;
    // A null text gives an empty string. At a '%' near the end, the terminator fails the first
    // digit test, so nothing beyond it is read; an incomplete escape is kept as it stands.
    for (const char* p = text; p && *p; ++p) {
        if (*p == '+') {
            out += ' ';
        } else if (*p == '%' && std::isxdigit(static_cast<unsigned char>(p[1])) &&
                   std::isxdigit(static_cast<unsigned char>(p[2]))) {
            // "%2B" becomes '+', while a bare '+' has become a space above. The skip of 2 and the
            // loop's own step pass the three characters.
            out += static_cast<char>(std::stoi(std::string(p + 1, 2), nullptr, 16));
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

const char* ChildText(const tinyxml2::XMLElement* parent, const char* name) {
    const auto* child = parent->FirstChildElement(name);
    // A missing or empty element reads as "", so callers can parse or compare the result without a
    // null check.
    return child && child->GetText() ? child->GetText() : "";
}

// The store's <Error><Code> and <Message>, when the body is one.
void ReadError(const std::string& body, S3Status& status) {
    tinyxml2::XMLDocument document;
    // A body that is not XML, such as the empty one of a HEAD answer, leaves the status as it was,
    // and SendOnce then supplies a reason.
    if (document.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) return;
    const auto* error = document.FirstChildElement("Error");
    if (!error) return;
    status.code = ChildText(error, "Code");
    status.reason = ChildText(error, "Message");
}

bool TransientStatus(long httpStatus, const std::string& code) {
    // Server faults and throttling may pass. A skewed clock is included because SendOnce signs
    // each attempt with the current time.
    if (httpStatus >= 500) return true;
    return code == "SlowDown" || code == "RequestTimeout" || code == "Throttling" ||
           code == "ThrottlingException" || code == "RequestTimeTooSkewed" || httpStatus == 429;
}

}  // namespace

bool ParseListResponse(const std::string& xml, S3ListPage& page) {
    tinyxml2::XMLDocument document;
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
    const auto* result = document.FirstChildElement("ListBucketResult");
    if (!result) return false;
    page = S3ListPage{};
    for (const auto* entry = result->FirstChildElement("Contents"); entry;
         entry = entry->NextSiblingElement("Contents")) {
        S3ObjectEntry object;
        // ListPage asks for URL-encoded keys, since a key may hold characters that XML cannot
        // carry.
        object.key = UrlDecoded(ChildText(entry, "Key"));
        object.size = std::strtoull(ChildText(entry, "Size"), nullptr, 10);
        object.etag = ChildText(entry, "ETag");
        object.modified = ParseIsoTime(ChildText(entry, "LastModified"));
        page.objects.push_back(std::move(object));
    }
    // An empty nextToken tells the caller that this was the last page. Failing without a token
    // keeps a cut listing from passing as complete.
    if (std::string(ChildText(result, "IsTruncated")) == "true") {
        page.nextToken = ChildText(result, "NextContinuationToken");
        if (page.nextToken.empty()) return false;  // more promised, no way to it
    }
    return true;
}

// The sleep is held as a function and the jitter starts from a random seed, so clients started
// together do not retry in step.
CS3Client::CS3Client(S3Settings settings, std::shared_ptr<const Credentials> credentials)
    : m_settings(std::move(settings)),
      m_credentials(std::move(credentials)),
      m_sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      m_jitterState(std::random_device{}()) {}

S3Status CS3Client::SendOnce(const Call& call, HttpResponse& response) {
    RequestToSign toSign;
    toSign.method = call.method;
    toSign.host = m_settings.endpoint.host;
    // Appended piece by piece: "/" + a temporary trips a false alarm of GCC 12.
    toSign.encodedPath.append(1, '/').append(UriEncode(call.bucket, false));
    // A call on the bucket itself, such as a listing, has no key and ends the path at the bucket
    // name.
    if (!call.key.empty()) toSign.encodedPath.append(1, '/').append(UriEncode(call.key, true));
    toSign.query = call.query;
    toSign.headers = call.headers;
    toSign.payloadSha256Hex = Hex(Sha256(call.body));
    // Signed anew on each attempt, because the signature covers the time and a store refuses one
    // that is too old.
    const SignedRequest signedRequest =
        SignRequest(toSign, *m_credentials, m_settings.region, std::time(nullptr));

    HttpRequest request;
    request.method = call.method;
    // The URL takes the same encoded path that was given for signing; encoding it differently
    // would break the signature.
    request.url =
        m_settings.endpoint.scheme + "://" + m_settings.endpoint.host + toSign.encodedPath;
    const std::string query = CanonicalQuery(call.query);
    if (!query.empty()) request.url += "?" + query;
    request.headers = call.headers;
    request.headers.insert(request.headers.end(), signedRequest.headers.begin(),
                           signedRequest.headers.end());
    request.body = call.body;
    request.maxResponseBytes = m_settings.maxObjectBytes;

    S3Status status;
    TransferFailure failure;
    if (!m_transfer.Perform(request, response, failure)) {
        // No HTTP status came back, so httpStatus keeps its initial value and the reason is the
        // transfer's.
        status.outcome = failure.transient ? S3Outcome::Transient : S3Outcome::Refused;
        status.reason = failure.reason;
        return status;
    }
    status.httpStatus = response.status;
    if (response.status >= 200 && response.status < 300) {
        // A body cut short with the connection kept would pass libcurl.
        const std::string length = response.Header("content-length");
        // Limited to GET because a HEAD answer announces a length without sending a body. A
        // response without the header skips the check.
        if (call.method == "GET" && !length.empty() &&
            std::strtoull(length.c_str(), nullptr, 10) != response.body.size()) {
            status.outcome = S3Outcome::Transient;
            status.reason = "the object arrived shorter than its length";
        }
        // Sent by stores that keep a checksum, at the request of the header Get adds. Damage is
        // treated as transient, so the object is fetched again.
        const std::string checksum = response.Header("x-amz-checksum-sha256");
        if (call.method == "GET" && !checksum.empty() &&
            checksum != Base64(Sha256(response.body))) {
            status.outcome = S3Outcome::Transient;
            status.reason = "the object arrived damaged: its SHA-256 differs from the stored one";
        }
        return status;
    }
    ReadError(response.body, status);
    // Kept apart from a refusal so that a caller can tell a missing object from a denied one.
    // Redirects are not followed, so a 3xx status without a throttling code ends as Refused.
    if (response.status == 404) {
        status.outcome = S3Outcome::NotFound;
    } else {
        status.outcome = TransientStatus(response.status, status.code) ? S3Outcome::Transient
                                                                       : S3Outcome::Refused;
    }
    if (status.reason.empty()) status.reason = "HTTP status " + std::to_string(response.status);
    return status;
}

S3Status CS3Client::Send(const Call& call, HttpResponse& response) {
    const auto started = std::chrono::steady_clock::now();
    std::chrono::milliseconds waited{0};
    S3Status status;
    // Ends on success, on a lasting failure, at the attempt limit, or when the next wait would
    // pass the time limit. The last status is returned with the number of attempts made.
    for (int attempt = 1;; ++attempt) {
        status = SendOnce(call, response);
        status.attempts = attempt;
        if (status.outcome != S3Outcome::Transient || attempt >= m_settings.retry.maxAttempts)
            return status;
        // The ceiling doubles with each attempt up to the cap: a base of 100 ms gives 100, 200,
        // 400.
        const auto ceiling = std::min<int64_t>(m_settings.retry.cap.count(),
                                               m_settings.retry.base.count() << (attempt - 1));
        // One step of a linear congruential generator. Its low bits are the least random, so the
        // shift below keeps the upper 31.
        m_jitterState = m_jitterState * 6364136223846793005ULL + 1442695040888963407ULL;
        // Gives a wait from 0 to the ceiling inclusive; the added 1 also avoids a division by zero
        // when the ceiling is 0.
        const std::chrono::milliseconds wait{
            static_cast<int64_t>((m_jitterState >> 33) % static_cast<uint64_t>(ceiling + 1))};
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started) +
                           waited;
        if (spent + wait > m_settings.retry.total) return status;
        m_sleep(wait);
        waited += wait;
    }
}

S3Status CS3Client::ListPage(const std::string& bucket, const std::string& prefix,
                             const std::string& continuationToken, int maxKeys, S3ListPage& page) {
    Call call{"GET", bucket, "", {}, {}, {}};
    call.query = {{"list-type", "2"},
                  {"encoding-type", "url"},
                  {"prefix", prefix},
                  {"max-keys", std::to_string(maxKeys)}};
    // Left out for the first page; later calls pass the nextToken of the page before.
    if (!continuationToken.empty())
        call.query.emplace_back("continuation-token", continuationToken);
    HttpResponse response;
    S3Status status = Send(call, response);
    // A success status with an unreadable listing is refused outright and is not sent again,
    // because this check comes after Send's retries.
    if (status.Ok() && !ParseListResponse(response.body, page)) {
        status.outcome = S3Outcome::Refused;
        status.reason = "the store's listing is not a ListObjectsV2 answer";
    }
    return status;
}

namespace {

// Shared by Get and Head. Lower-case names are enough here because OnHeader stores them so;
// metadata names therefore come back in lower case even if Put was given capitals.
void ReadHead(const HttpResponse& response, S3ObjectHead& head) {
    head = S3ObjectHead{};
    head.size = std::strtoull(response.Header("content-length").c_str(), nullptr, 10);
    head.etag = response.Header("etag");
    head.modified = ParseHttpDate(response.Header("last-modified"));
    constexpr std::string_view kMeta = "x-amz-meta-";
    for (const auto& [name, value] : response.headers)
        if (name.rfind(kMeta, 0) == 0) head.metadata[name.substr(kMeta.size())] = value;
}

}  // namespace

S3Status CS3Client::Get(const std::string& bucket, const std::string& key, std::string& body,
                        S3ObjectHead& head) {
    HttpResponse response;
    S3Status status =
        Send({"GET", bucket, key, {}, {{"x-amz-checksum-mode", "ENABLED"}}, {}}, response);
    // On failure the caller's body and head stay untouched.
    if (!status.Ok()) return status;
    ReadHead(response, head);
    body = std::move(response.body);
    return status;
}

S3Status CS3Client::Head(const std::string& bucket, const std::string& key, S3ObjectHead& head) {
    HttpResponse response;
    S3Status status = Send({"HEAD", bucket, key, {}, {}, {}}, response);
    if (status.Ok()) ReadHead(response, head);
    return status;
}

S3Status CS3Client::Put(const std::string& bucket, const std::string& key, std::string_view body,
                        const std::map<std::string, std::string>& metadata) {
    Call call{"PUT", bucket, key, {}, {}, body};
    // Lets the store verify the upload, and gives SendOnce a value to compare on a later Get. The
    // header is part of the call, so it is passed for signing too.
    call.headers.emplace_back("x-amz-checksum-sha256", Base64(Sha256(body)));
    for (const auto& [name, value] : metadata)
        call.headers.emplace_back("x-amz-meta-" + name, value);
    HttpResponse response;
    return Send(call, response);
}

}  // namespace korvane::storage
