// The access log (see access_log.h).
#include "serving/access_log.h"

#include <cmath>
#include <ctime>

#include "platform/watch_log.h"
#include "serving/json_out.h"

namespace tarnpoll::watch {

namespace {

// The client's bytes in the common format: printable ASCII as it is, the
// rest, the quote and the backslash as \xHH.
std::string plain(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool access_log::open(const std::string& target, bool json, std::string& error) {
    target_ = target;
    json_ = json;
    if (target.empty()) return true;
    out_ = target == "-" ? stdout : std::fopen(target.c_str(), "ab");
    if (out_ == nullptr) {
        error = "cannot open the access log " + target;
        return false;
    }
    return true;
}

access_log::~access_log() {
    if (out_ != nullptr && out_ != stdout) std::fclose(out_);
}

void access_log::reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ == nullptr || out_ == stdout) return;
    std::FILE* again = std::fopen(target_.c_str(), "ab");
    if (again == nullptr) {
        log_line("cannot open the access log %s again; keeping the old file", target_.c_str());
        return;
    }
    std::fclose(out_);
    out_ = again;
    failed_ = false;
}

std::string access_log::line(const http_request& r, int status, std::int64_t bytes, double ms,
                             bool json) {
    auto seconds = static_cast<std::time_t>(r.received);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char when[64];
    const std::string* host = r.header("Host");
    const std::string* agent = r.header("User-Agent");
    const std::string* referer = r.header("Referer");
    if (json) {
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        json_out j;
        j.open_object();
        j.key("time").text(when);
        j.key("remote").text(r.remote);
        j.key("method").bytes(r.method);
        j.key("target").bytes(r.target);
        j.key("version").bytes(r.version);
        j.key("status").number(status);
        j.key("bytes");
        if (bytes >= 0) {
            j.number(bytes);
        } else {
            j.null();
        }
        j.key("ms").decimal(std::round(ms * 100) / 100);
        j.key("host");
        if (host) {
            j.bytes(*host);
        } else {
            j.null();
        }
        j.key("user_agent");
        if (agent) {
            j.bytes(*agent);
        } else {
            j.null();
        }
        j.key("referer");
        if (referer) {
            j.bytes(*referer);
        } else {
            j.null();
        }
        j.close_object();
        return j.take();
    }
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S +0000", &utc);
    return r.remote + " - - [" + when + "] \"" + plain(r.method) + " " + plain(r.target) + " " +
           plain(r.version) + "\" " + std::to_string(status) + " " +
           (bytes >= 0 ? std::to_string(bytes) : std::string("-")) + "\n";
}

void access_log::write(const http_request& r, int status, std::int64_t bytes, double ms) {
    if (out_ == nullptr) return;
    std::string text = line(r, status, bytes, ms, json_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
        if (!failed_) log_line("cannot write the access log %s", target_.c_str());
        failed_ = true;
        return;
    }
    failed_ = false;
}

}  // namespace tarnpoll::watch
