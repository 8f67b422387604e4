/*
 * Streams the objects under a prefix one at a time, fetching a page when the held one runs out and
 * turning each key into a relative path or a refusal. Next and FetchPage share the page, the
 * position in it and the status.
 */
#include "storage/S3Listing.h"

namespace korvane::storage {

CS3Listing::CS3Listing(CS3Client& client, S3Location tree, int pageSize)
    : m_client(client), m_tree(std::move(tree)), m_pageSize(pageSize) {}

bool CS3Listing::FetchPage() {
    if (m_started && m_page.nextToken.empty()) return false;
    // Copied first because ListPage gets m_page, which holds the token, as its output.
    const std::string token = m_page.nextToken;
    m_started = true;
    m_next = 0;
    m_status = m_client.ListPage(m_tree.bucket, m_tree.prefix, token, m_pageSize, m_page);
    if (!m_status.Ok()) {
        // The empty page has no token, so a later Next() stops at once and the failed status
        // stays.
        m_page = S3ListPage{};
        return false;
    }
    ++m_pages;
    return true;
}

std::optional<ListedObject> CS3Listing::Next() {
    // A loop, since a page may be empty and still carry a token for another.
    while (m_next >= m_page.objects.size()) {
        if (!FetchPage()) return std::nullopt;
    }
    const S3ObjectEntry& entry = m_page.objects[m_next++];
    ListedObject object;
    object.key = entry.key;
    object.size = entry.size;
    object.etag = entry.etag;
    object.modified = entry.modified;
    std::string reason;
    if (auto relative = RelativePathOfKey(m_tree, entry.key, reason))
        object.relativePath = std::move(*relative);
    else
        object.refusal = std::move(reason);
    return object;
}

std::string ChooseEndpoint(const std::string& fromCommandLine, const CredentialSources& sources,
                           const std::string& region) {
    if (!fromCommandLine.empty()) return fromCommandLine;
    if (auto url = sources.environment("AWS_ENDPOINT_URL_S3")) return *url;
    if (auto url = sources.environment("AWS_ENDPOINT_URL")) return *url;
    return "https://s3." + region + ".amazonaws.com";
}

}  // namespace korvane::storage
