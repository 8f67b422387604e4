/*
 * Builds the AWS Signature Version 4 headers for an S3 request. SignRequest sorts the headers,
 * writes the canonical request, hashes it into the string to sign, derives a key from the secret
 * and returns the headers with the signature added. The encoding and date helpers feed the signed
 * text, so the request must go out with the path, query, headers and host that were signed, or the
 * store computes another signature.
 */
#include "storage/SigV4.h"

#include "storage/Digest.h"

#include <algorithm>
#include <cctype>

namespace korvane::storage {

namespace {

constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";
constexpr char kService[] = "s3";

bool Unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A header value with its ends trimmed and inner runs of spaces made one.
std::string CanonicalValue(const std::string& value) {
    std::string out;
    bool space = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            // Blanks are only remembered here and written as one space when another character
            // follows: "  a   b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string UriEncode(std::string_view text, bool keepSlash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (Unreserved(byte) || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second: a space, 0x20,
            // becomes %20.
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
    // Sorted after encoding, because the signature is defined over the order of the encoded names.
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name + '=' + value;
    }
    return out;
}

std::string AmzDate(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[20];
    // The 16 characters and the closing NUL fit in the 20 bytes.
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

SignedRequest SignRequest(const RequestToSign& request, const Credentials& credentials,
                          const std::string& region, std::time_t when) {
    const std::string amzDate = AmzDate(when);
    // Cut from the same timestamp, so the scope and x-amz-date cannot fall on different days.
    const std::string day = amzDate.substr(0, 8);

    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("host", request.host);
    headers.emplace_back("x-amz-content-sha256", request.payloadSha256Hex);
    headers.emplace_back("x-amz-date", amzDate);
    if (!credentials.sessionToken.Empty())
        headers.emplace_back("x-amz-security-token", credentials.sessionToken.Reveal());
    for (const auto& [name, value] : request.headers)
        headers.emplace_back(Lowered(name), CanonicalValue(value));
    // The names are already lower case here; the sort order and the list of signed names depend on
    // that.
    std::sort(headers.begin(), headers.end());

    std::string canonicalHeaders, signedHeaders;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ':' + value + '\n';
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += name;
    }
    // The canonical headers end in a newline of their own, so the one added after them makes the
    // blank line before the signed names.
    const std::string canonicalRequest = request.method + '\n' + request.encodedPath + '\n' +
                                         CanonicalQuery(request.query) + '\n' + canonicalHeaders +
                                         '\n' + signedHeaders + '\n' + request.payloadSha256Hex;

    const std::string scope = day + '/' + region + '/' + kService + "/aws4_request";
    const std::string stringToSign = std::string(kAlgorithm) + '\n' + amzDate + '\n' + scope +
                                     '\n' + Hex(Sha256(canonicalRequest));

    const Secret seed("AWS4" + credentials.secretAccessKey.Reveal());
    // Each digest keys the next HMAC, so the final key holds only for this day, region and
    // service.
    const Sha256Digest dayKey = HmacSha256(seed.Reveal(), day);
    const Sha256Digest regionKey = HmacSha256(AsText(dayKey), region);
    const Sha256Digest serviceKey = HmacSha256(AsText(regionKey), kService);
    const Sha256Digest signingKey = HmacSha256(AsText(serviceKey), "aws4_request");
    const std::string signature = Hex(HmacSha256(AsText(signingKey), stringToSign));

    SignedRequest out;
    // Host is signed but not returned, so the sender must supply the same value itself. The
    // headers can be moved from because the canonical text is already built.
    for (auto& header : headers)
        if (header.first != "host") out.headers.push_back(std::move(header));
    out.headers.emplace_back("authorization",
                             std::string(kAlgorithm) +
                                 " Credential=" + credentials.accessKeyId.Reveal() + '/' + scope +
                                 ", SignedHeaders=" + signedHeaders + ", Signature=" + signature);
    return out;
}

}  // namespace korvane::storage
