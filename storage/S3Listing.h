#pragma once

#include "storage/S3Client.h"
#include "storage/S3Location.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane::storage {

// One object of a listed tree: the path below the tree as the walk gives a
// file's, or, for a key that names no file inside the tree, the reason it is
// left alone.
struct ListedObject {
    std::string key;
    std::string relativePath;  // empty when refused
    std::string refusal;
    uint64_t size = 0;
    std::string etag;
    int64_t modified = -1;  // seconds since the epoch; -1 unknown
};

// The keys below a prefix, one ListObjectsV2 page at a time: what it holds
// is one page, however many objects the tree has.
class CS3Listing {
public:
    CS3Listing(CS3Client& client, S3Location tree, int pageSize = 1000);

    // The next object in key order, or nullopt at the end or on a failure
    // (Status() then says which).
    std::optional<ListedObject> Next();
    const S3Status& Status() const { return m_status; }
    int PagesRead() const { return m_pages; }

private:
    bool FetchPage();

    CS3Client& m_client;
    S3Location m_tree;
    int m_pageSize;
    S3ListPage m_page;
    size_t m_next = 0;
    bool m_started = false;
    int m_pages = 0;
    S3Status m_status;
};

// The endpoint a run talks to: --s3-endpoint when given, else
// AWS_ENDPOINT_URL_S3, else AWS_ENDPOINT_URL, else the region's AWS address.
std::string ChooseEndpoint(const std::string& fromCommandLine, const CredentialSources& sources,
                           const std::string& region);

}  // namespace korvane::storage
