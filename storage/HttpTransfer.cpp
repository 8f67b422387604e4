/*
 * Sends one HTTP request at a time through a reused libcurl handle and collects the answer in
 * memory. Perform resets the handle, sets its options and runs the transfer, during which libcurl
 * calls OnRead for the body to send, and OnHeader and OnBody for what arrives. These callbacks
 * reach Perform's local state through user pointers. An HTTP error status counts as a completed
 * transfer; false means that no usable response came back.
 */
#include "storage/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

namespace korvane::storage {

std::string HttpResponse::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

namespace {

void InitialiseOnce() {
    // libcurl's global set-up must not run twice at once, and transfers may be constructed on
    // several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What OnBody needs beyond the response: the limit, and a flag that tells Perform why the transfer
// was stopped.
struct Receiving {
    HttpResponse* response;
    uint64_t limit;
    bool overLimit = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& receiving = *static_cast<Receiving*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the body never grows past the limit; one of exactly the limit
    // is accepted.
    if (receiving.response->body.size() + bytes > receiving.limit) {
        receiving.overLimit = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    receiving.response->body.append(data, bytes);
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& response = *static_cast<HttpResponse*>(user);
    const std::string line(data, size * count);
    // A new status line (after a redirect or a 100 Continue) starts afresh.
    if (line.rfind("HTTP/", 0) == 0) response.headers.clear();
    const auto colon = line.find(':');
    // The status line and the blank line that ends the headers normally have no colon and are
    // skipped. A line such as "ETag: x" is stored as "etag" and "x", because Header compares names
    // exactly.
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        const auto begin = value.find_first_not_of(" \t");
        const auto end = value.find_last_not_of(" \t\r\n");
        value = begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
        response.headers.emplace_back(std::move(name), std::move(value));
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

struct Sending {
    std::string_view body;
    size_t offset = 0;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto& sending = *static_cast<Sending*>(user);
    // Once the body is used up this is 0, which libcurl takes as the end of the upload.
    const size_t bytes = std::min(size * count, sending.body.size() - sending.offset);
    std::copy_n(sending.body.data() + sending.offset, bytes, buffer);
    sending.offset += bytes;
    return bytes;
}

// Connection faults, resets, time-outs and cut bodies may pass; a refused
// certificate, a bad URL or a body over the limit will not.
bool TransientCode(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Defined here so that the header needs no libcurl types; the destructor is defaulted below this
// point because it needs the complete type.
struct CHttpTransfer::Handle {
    std::unique_ptr<CURL, CurlFree> curl;
};

CHttpTransfer::CHttpTransfer() : m_handle(std::make_unique<Handle>()) {
    InitialiseOnce();
    m_handle->curl.reset(curl_easy_init());
}

CHttpTransfer::~CHttpTransfer() = default;

bool CHttpTransfer::Perform(const HttpRequest& request, HttpResponse& response,
                            TransferFailure& failure) {
    CURL* curl = m_handle->curl.get();
    if (!curl) {
        failure = {false, "the HTTP library could not be started"};
        return false;
    }
    // Drops the previous request's options, among them pointers to locals that are gone, but keeps
    // the open connections for reuse.
    curl_easy_reset(curl);
    response = HttpResponse{};
    // libcurl holds plain pointers to these two and to the header list below, so they must live
    // until curl_easy_perform returns.
    Receiving receiving{&response, request.maxResponseBytes};
    Sending sending{request.body};

    std::unique_ptr<curl_slist, HeaderListFree> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // Appending returns the head of the list, so ownership is given up for the call and taken
        // back with the result.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // No "Expect: 100-continue" round trip before a body.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would not suit a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The path goes as it was signed: a key may hold "..", which libcurl
    // would otherwise fold away.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    // The option takes whole seconds, and 0 would switch the stall check off, so 500 ms becomes 1
    // s and 30000 ms becomes 30 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.stallTimeoutMs / 1000));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiving);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    // GET needs no option after the reset. NOBODY makes the request a HEAD and stops libcurl from
    // waiting for a body that the announced length suggests.
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &sending);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    // Tested before the code, which would report only a general write error. Trying again would
    // meet the same limit, so the failure is not transient.
    if (receiving.overLimit) {
        failure = {false, "the response is larger than the memory budget allows"};
        return false;
    }
    if (code != CURLE_OK) {
        failure = {TransientCode(code), curl_easy_strerror(code)};
        // A refused connection shares its code with other connection failures; the system's error
        // number tells it apart.
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        if (code == CURLE_COULDNT_CONNECT && osError == ECONNREFUSED)
            failure.reason += ": the connection was refused (nothing listens at that address)";
        return false;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return true;
}

}  // namespace korvane::storage
