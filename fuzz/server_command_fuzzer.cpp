// Fuzz target for the per-server command, the #IP/#PORT substitution:
// templates are prepared one after the other into the same command_template
// (as repeated -r options do) and expanded for two servers each; every
// expansion must equal a naive one that replaces the first "#IP" and the
// first "#PORT" of the template. Commands are never run.
//
// Input: four address octets (dotted order), the port (16 bits,
// little-endian), then up to four templates separated by zero bytes (an
// argument can't hold one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/grow_buffer.h"
#include "fuzz_support.h"
#include "protocol/record.h"
#include "tool/command_template.h"

namespace tarnpoll {
namespace {

constexpr int most_templates = 4;

// Kept across inputs: its buffer only grows, like the run's.
command_template prepared;

std::string naive_expansion(std::string_view text, const std::string& address, std::uint16_t port) {
    std::size_t ip_at = text.find("#IP");
    std::size_t port_at = text.find("#PORT");
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (i == ip_at) {
            out += address;
            i += 3;
        } else if (i == port_at) {
            out += std::to_string(port);
            i += 5;
        } else {
            out += text[i++];
        }
    }
    return out;
}

void check_expansion(const server_entry& entry, std::string_view text) {
    std::string_view command = expand_command(prepared, entry.ip, entry.port);
    require(command == naive_expansion(text, dotted(entry.ip.data()), entry.port),
            "expand_command differs from the naive expansion");
    require(command.data()[command.size()] == '\0', "expanded command is not terminated");
    require(command.size() < prepared.command.capacity,
            "expanded command does not fit in the command buffer");
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    if (size < 6) return 0;
    server_entry first;
    first.ip = {data[0], data[1], data[2], data[3]};
    first.port = le16(data + 4);
    // Another server, so that a stale piece of the last expansion shows.
    server_entry second;
    second.ip = {data[3], static_cast<std::uint8_t>(data[2] ^ 0xFF), data[1], 7};
    second.port = static_cast<std::uint16_t>(first.port ^ 0x8001u);

    std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
    for (int k = 0; k < most_templates; ++k) {
        std::size_t zero = rest.find('\0');
        // The template lives as long as its expansions, like an argument.
        const std::string text(rest.substr(0, zero));
        prepare_command_template(prepared, text);
        require(prepared.text == text, "prepared template is not the text given");
        check_expansion(first, text);
        check_expansion(second, text);
        check_expansion(first, text);
        if (zero == std::string_view::npos) break;
        rest.remove_prefix(zero + 1);
    }
    return 0;
}
