// Reading a master's "host:port" for the library (see master_text.h).
#include "lib/master_text.h"

namespace tarnpoll {

namespace {

master_text refused(std::string why) {
    master_text m;
    m.error = std::move(why);
    return m;
}

// Digits only, 1 to 65535: no sign, no blanks, nothing after.
bool read_port(std::string_view digits, std::uint16_t& port) {
    if (digits.empty()) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

master_text parse_master_text(std::string_view text, std::uint16_t default_port) {
    master_text m;
    m.port = default_port;
    std::string_view host = text;
    std::string_view port_text;
    bool has_port = false;
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return refused("the master \"" + std::string(text) + "\" has no ']' after its address");
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return refused("the master \"" + std::string(text) +
                               "\" has something other than \":PORT\" after ']'");
            port_text = rest.substr(1);
            has_port = true;
        }
    } else {
        std::size_t colon = text.find(':');
        // Two colons or more: an IPv6 address without a port.
        if (colon != std::string_view::npos &&
            text.find(':', colon + 1) == std::string_view::npos) {
            host = text.substr(0, colon);
            port_text = text.substr(colon + 1);
            has_port = true;
        }
    }
    if (has_port && !read_port(port_text, m.port))
        return refused("the port of the master \"" + std::string(text) +
                       "\" is not a number from 1 to 65535");
    m.host.assign(host);
    m.ok = true;
    return m;
}

}  // namespace tarnpoll
