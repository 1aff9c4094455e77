// The destinations' HTTP on libcurl (see http_client.h).
#include "notifying/http_client.h"

#include <curl/curl.h>
#include <tarnpoll/tarnpoll.h>

#include <cstring>

namespace tarnpoll::watch {

namespace {

// Sends one HTTP request at a time over a libcurl easy handle that the client keeps for its
// lifetime. Each send resets the handle's options, sets them again from the request and blocks in
// curl_easy_perform, during which the callbacks fill the response and poll the abort flag through
// a shared transfer. The handle and its callbacks work on one request at a time, so a client must
// not be used by two threads at once.
constexpr std::size_t most_body = 64 * 1024;

// What the callbacks get as their user pointer. It lives on the stack of send, so it is valid only
// while that call runs.
struct transfer {
    http_response* response;
    const std::atomic<bool>* abort;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
    std::string& body = t->response->body;
    // Bytes past the limit are dropped, but the full count is still returned, because libcurl
    // treats a smaller one as a write error and fails the transfer. With 65000 bytes held and
    // 16384 arriving, 536 are kept.
    if (body.size() < most_body) body.append(data, std::min(n, most_body - body.size()));
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    // A new status line (after a 100 Continue) starts the headers again.
    if (line.starts_with("HTTP/")) t->response->headers.clear();
    std::size_t colon = line.find(':');
    // The status line and the blank line that ends the headers normally have no colon and are
    // passed over.
    if (colon == std::string_view::npos) return n;
    std::string name(line.substr(0, colon));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    // A repeated header keeps its last value. Once 100 names are stored nothing more is written,
    // not even a new value for a known name.
    if (t->response->headers.size() < 100) t->response->headers[name] = std::string(value);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<transfer*>(user);
    // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which send
    // reports as "aborted".
    return t->abort != nullptr && t->abort->load() ? 1 : 0;
}

}  // namespace

void http_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

http_client::http_client() : handle_(curl_easy_init()) {}

http_client::~http_client() {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

bool http_client::send(const http_request& request, http_response& response,
                       const std::atomic<bool>* abort) {
    // Cleared first, so that a failure leaves nothing of an earlier answer behind.
    response = http_response{};
    CURL* h = static_cast<CURL*>(handle_);
    if (h == nullptr) {
        response.error = "out of memory";
        return false;
    }
    // The connection and the TLS session stay between two requests; every
    // other setting is made anew.
    curl_easy_reset(h);
    transfer t{&response, abort};
    char error[CURL_ERROR_SIZE] = {0};
    const std::string agent = std::string("tarnpoll-watch/") + tarnpoll_version();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_ms));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl does not copy the body, so the request must stay unchanged until the transfer ends.
    // The explicit size lets it hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this line the abort flag would never be looked
    // at.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_slist* headers = nullptr;
    // No "Expect: 100-continue" wait before a large body.
    headers = curl_slist_append(headers, "Expect:");
    for (const std::string& line : request.headers) {
        curl_slist* more = curl_slist_append(headers, line.c_str());
        // A failed append returns null and leaves the list as it was, so the old pointer is kept
        // and the list can still be freed.
        if (more != nullptr) headers = more;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(h);
    // The handle outlives this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        // The detailed text in the buffer is preferred; libcurl may leave it empty, and then the
        // general text for the code is used.
        response.error = rc == CURLE_ABORTED_BY_CALLBACK ? "aborted"
                         : error[0] != '\0'              ? error
                                                         : curl_easy_strerror(rc);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.completed = true;
    // Any status counts as an answer, 404 and 500 included, so the caller has to look at the
    // status itself.
    return true;
}

}  // namespace tarnpoll::watch
