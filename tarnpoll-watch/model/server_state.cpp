// Addresses as text and the packed form of a server's state.
#include "model/server_state.h"

#include <tarnpoll/tarnpoll.h>

#include <charconv>

namespace tarnpoll::watch {

std::string ip_text(std::uint32_t ip) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out += '.';
        out += std::to_string((ip >> shift) & 0xff);
    }
    return out;
}

bool parse_ip(std::string_view text, std::uint32_t& ip) {
    std::uint32_t value = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        unsigned octet = 0;
        auto [next, ec] = std::from_chars(p, end, octet);
        if (ec != std::errc() || next == p || octet > 255 || next - p > 3) return false;
        value = (value << 8) | octet;
        p = next;
    }
    if (p != end) return false;
    ip = value;
    return true;
}

std::string shown_text(std::string_view raw, std::size_t most) {
    std::string cleaned(raw.size() + 1, '\0');
    std::size_t n = tarnpoll_clean(raw.data(), raw.size(), 0, cleaned.data(), cleaned.size());
    cleaned.resize(n);
    std::string out;
    for (char c : cleaned) {
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    std::size_t first = out.find_first_not_of(' ');
    out =
        first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(' ') + 1 - first);
    if (out.size() > most) {
        out.resize(most - 3);
        out += "...";
    }
    return out;
}

namespace {

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// Lengths below 128 take one byte, longer ones (a record's texts are at
// most 65534 bytes) three.
void put_text(std::string& out, std::string_view text) {
    if (text.size() < 128) {
        out += static_cast<char>(text.size());
    } else {
        out += static_cast<char>(0x80);
        put16(out, static_cast<std::uint16_t>(text.size() > 0xffff ? 0xffff : text.size()));
    }
    out.append(text.data(), text.size() > 0xffff ? 0xffff : text.size());
}

struct reader {
    std::string_view rest;
    std::uint16_t get16() {
        if (rest.size() < 2) {
            rest = {};
            return 0;
        }
        auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(rest[0]) |
                                            (static_cast<unsigned char>(rest[1]) << 8));
        rest.remove_prefix(2);
        return v;
    }
    std::string_view text() {
        if (rest.empty()) return {};
        std::size_t n = static_cast<unsigned char>(rest[0]);
        rest.remove_prefix(1);
        if (n == 0x80) n = get16();
        if (n > rest.size()) n = rest.size();
        std::string_view t = rest.substr(0, n);
        rest.remove_prefix(n);
        return t;
    }
};

}  // namespace

void pack_state(const server_view& s, std::string& out) {
    put16(out, s.hostport);
    put16(out, s.numplayers);
    put16(out, s.maxplayers);
    put16(out, s.spectators);
    out += static_cast<char>(s.password);
    put_text(out, s.gamename);
    put_text(out, s.hostname);
    put_text(out, s.mapname);
    put_text(out, s.gamemode);
    put_text(out, s.gamemod);
    put_text(out, s.gametype);
}

server_view unpack_state(std::string_view packed) {
    reader r{packed};
    server_view s;
    s.hostport = r.get16();
    s.numplayers = r.get16();
    s.maxplayers = r.get16();
    s.spectators = r.get16();
    if (!r.rest.empty()) {
        s.password = static_cast<std::uint8_t>(r.rest[0]);
        r.rest.remove_prefix(1);
    }
    s.gamename = r.text();
    s.hostname = r.text();
    s.mapname = r.text();
    s.gamemode = r.text();
    s.gamemod = r.text();
    s.gametype = r.text();
    return s;
}

void server_list::reserve(std::size_t servers, std::size_t bytes) {
    entries_.reserve(servers);
    bytes_.reserve(bytes);
}

void server_list::add(const listed_server& s) {
    entries_.push_back({bytes_.size(), s.key.ip, s.key.port});
    pack_state(s.state, bytes_);
}

listed_server server_list::at(std::size_t i) const {
    const entry& e = entries_[i];
    const std::size_t end = i + 1 < entries_.size() ? entries_[i + 1].offset : bytes_.size();
    listed_server l;
    l.key = {e.ip, e.port};
    l.state = unpack_state(std::string_view(bytes_).substr(e.offset, end - e.offset));
    return l;
}

void server_list::clear() {
    entries_.clear();
    bytes_.clear();
}

}  // namespace tarnpoll::watch
