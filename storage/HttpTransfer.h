#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane::storage {

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case
    std::string body;

    // The first header of that (lower-case) name, or empty.
    std::string Header(const std::string& name) const;
};

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view body;  // sent as is; not owned
    // A response body longer than this fails the transfer, as a picture over
    // the memory budget fails its file.
    uint64_t maxResponseBytes = 64 << 20;
    long connectTimeoutMs = 10000;
    // A transfer slower than 1 KB/s for this long is given up as stalled.
    long stallTimeoutMs = 30000;
};

// Why a transfer failed before any HTTP status came back: the text is
// libcurl's, and whether trying again may help.
struct TransferFailure {
    bool transient = false;
    std::string reason;
};

// One libcurl easy handle, reused for the requests of one thread (its
// connections are kept alive between them).
class CHttpTransfer {
public:
    CHttpTransfer();
    ~CHttpTransfer();
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // True with the response (any status), or false with the failure.
    bool Perform(const HttpRequest& request, HttpResponse& response, TransferFailure& failure);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace korvane::storage
