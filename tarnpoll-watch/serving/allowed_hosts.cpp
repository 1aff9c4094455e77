// The Host check (see allowed_hosts.h).
#include "serving/allowed_hosts.h"

#include <algorithm>

#include "model/server_state.h"

namespace tarnpoll::watch {

namespace {

// Changes only the ASCII letters, so the result does not depend on the locale. Names and Host
// fields both pass through here, which is what makes the comparison in allows() blind to case.
std::string lower(std::string_view t) {
    std::string out(t);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ipv4(std::string_view h) {
    std::uint32_t address = 0;
    return parse_ip(h, address);
}

// Tests the characters, not the grammar: "::1" passes, and so would "1:2". Upper-case hex digits
// do not, so h must already be in lower case, as host_of returns it.
bool is_ipv6(std::string_view h) {
    return h.find(':') != std::string_view::npos && std::all_of(h.begin(), h.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
           });
}

}  // namespace

std::string host_of(std::string_view field) {
    std::string_view h = field;
    if (h.starts_with('[')) {
        std::size_t end = h.find(']');
        if (end == std::string_view::npos) return "";
        std::string_view rest = h.substr(end + 1);
        if (!rest.empty() && !rest.starts_with(':')) return "";
        h = h.substr(1, end - 1);
    } else {
        std::size_t colon = h.rfind(':');
        if (colon != std::string_view::npos) {
            // The first and the last colon differ, so there are two or more: "::1" is refused,
            // while "example.net:8080" has one and is cut there.
            if (h.find(':') != colon) return "";  // an IPv6 address needs brackets
            h = h.substr(0, colon);
        }
    }
    if (h.ends_with('.')) h.remove_suffix(1);
    for (char c : h) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '_';
        if (!ok) return "";
    }
    return lower(h);
}

allowed_hosts::allowed_hosts(const std::vector<std::string>& names,
                             const std::string& listen_host) {
    if (names.empty()) {
        const std::string listening = lower(listen_host);
        if (listening == "0.0.0.0" || listening == "::" || listening.empty()) {
            any_address_ = true;
        } else {
            names_.push_back(listening);
        }
        if (listening != "localhost") names_.push_back("localhost");
        return;
    }
    for (const std::string& n : names) {
        if (n == "*") {
            any_ = true;
            continue;
        }
        std::string h = host_of(n);
        // host_of refuses an IPv6 address without brackets, so "::1" is kept as typed, in lower
        // case. That is the form host_of gives for "[::1]:8080".
        if (h.empty()) h = lower(n);
        names_.push_back(h);
    }
}

bool allowed_hosts::allows(const std::string* field) const {
    if (field == nullptr || any_) return true;
    std::string h = host_of(*field);
    // Has to come before the search: an empty name in the list is stored as "", and a malformed
    // Host would match it.
    if (h.empty()) return false;
    if (any_address_ && (is_ipv4(h) || is_ipv6(h))) return true;
    return std::find(names_.begin(), names_.end(), h) != names_.end();
}

}  // namespace tarnpoll::watch
