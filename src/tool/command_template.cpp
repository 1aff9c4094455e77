#include "tool/command_template.h"

#include <cstring>

#include "common/number.h"

namespace tarnpoll {

namespace {

constexpr std::string_view ip_placeholder = "#IP";
constexpr std::string_view port_placeholder = "#PORT";

// An address adds at most 12 bytes in place of "#IP", a port none in place
// of "#PORT"; the rest is for the terminator.
constexpr std::size_t expansion_room = 23;

}  // namespace

void prepare_command_template(command_template& prepared, std::string_view text) {
    byte_buffer buffer = prepared.command;
    prepared = command_template{};
    prepared.command = buffer;
    prepared.text = text;
    std::size_t ip = text.find(ip_placeholder);
    std::size_t port = text.find(port_placeholder);
    prepared.has_ip = ip != std::string_view::npos;
    prepared.has_port = port != std::string_view::npos;
    grow_buffer(prepared.command, text.size() + expansion_room);
    if (!prepared.has_ip && !prepared.has_port) {
        prepared.prefix = text;
    } else if (prepared.has_ip && prepared.has_port) {
        prepared.ip_first = ip < port;
        std::size_t first = prepared.ip_first ? ip : port;
        std::size_t first_end =
            first + (prepared.ip_first ? ip_placeholder : port_placeholder).size();
        std::size_t second = prepared.ip_first ? port : ip;
        std::size_t second_end =
            second + (prepared.ip_first ? port_placeholder : ip_placeholder).size();
        prepared.prefix = text.substr(0, first);
        // "#IP" and "#PORT" can't overlap: '#' starts both and only one '#'
        // is at a given position.
        prepared.middle = text.substr(first_end, second - first_end);
        prepared.tail = text.substr(second_end);
    } else {
        std::size_t at = prepared.has_ip ? ip : port;
        std::size_t size = prepared.has_ip ? ip_placeholder.size() : port_placeholder.size();
        prepared.prefix = text.substr(0, at);
        prepared.tail = text.substr(at + size);
    }
    std::memcpy(prepared.command.data, prepared.prefix.data(), prepared.prefix.size());
}

std::string_view expand_command(command_template& prepared, std::string_view address,
                                std::uint16_t port) {
    // The prepared room holds the longest IPv4 address; a longer text (an
    // IPv6 address) grows it, the prefix kept in place. A port takes no
    // more room than "#PORT".
    grow_buffer(prepared.command, prepared.text.size() + address.size() + 1);
    char* out = reinterpret_cast<char*>(prepared.command.data);
    std::size_t n = prepared.prefix.size();
    auto put = [&](std::string_view piece) {
        std::memcpy(out + n, piece.data(), piece.size());
        n += piece.size();
    };
    auto put_port = [&] { n += format_u16(port, out + n); };
    if (prepared.has_ip && prepared.has_port) {
        if (prepared.ip_first) {
            put(address);
            put(prepared.middle);
            put_port();
        } else {
            put_port();
            put(prepared.middle);
            put(address);
        }
        put(prepared.tail);
    } else if (prepared.has_ip) {
        put(address);
        put(prepared.tail);
    } else if (prepared.has_port) {
        put_port();
        put(prepared.tail);
    }
    out[n] = '\0';
    return std::string_view(out, n);
}

std::string_view expand_command(command_template& prepared, const ipv4_octets& ip,
                                std::uint16_t port) {
    char address[ipv4_format_room];
    return expand_command(prepared, std::string_view(address, format_ipv4(ip, address)), port);
}

void release_command_template(command_template& prepared) { release_buffer(prepared.command); }

}  // namespace tarnpoll
