// Fuzz target for server lists and everything written from a server record:
// the input is a decoded server list. walk_server_list must yield exactly
// the records that a reference decoder written from the record layout finds,
// and for each of them the list lines, the address record and the detail
// lines (both colour modes) must match formats built independently
// (snprintf, and the reference text cleaning). The detail lines are built in
// one line buffer kept across inputs, as the run keeps it across servers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/grow_buffer.h"
#include "common/ipv4_text.h"
#include "fuzz_support.h"
#include "output/detail_line.h"
#include "output/output.h"
#include "protocol/record.h"
#include "reference_list.h"
#include "text/list_line.h"

namespace tarnpoll {
namespace {

void check_entry(const server_entry& got, const reference_entry& want) {
    require(std::memcmp(got.ip.data(), want.ip, 4) == 0, "record address decoded wrongly");
    require(got.hostport == want.hostport && got.port == want.port, "record ports decoded wrongly");
    require(got.numplayers == want.numplayers && got.maxplayers == want.maxplayers &&
                got.spectators == want.spectators && got.password == want.password,
            "record numbers decoded wrongly");
    require(same_view(got.gamename, want.gamename) && same_view(got.hostname, want.hostname) &&
                same_view(got.mapname, want.mapname) && same_view(got.gamemode, want.gamemode) &&
                same_view(got.gamemod, want.gamemod) && same_view(got.gametype, want.gametype),
            "record texts decoded wrongly");
}

void check_list_formats(const server_entry& entry, const std::string& address) {
    char expected[64];
    char line[list_line_max];

    int n = std::snprintf(expected, sizeof expected, "%15s   %hu\n", address.c_str(), entry.port);
    std::size_t length = format_aligned_line(entry, line);
    require(length <= list_line_max, "aligned line longer than list_line_max");
    require(
        std::string_view(line, length) == std::string_view(expected, static_cast<std::size_t>(n)),
        "aligned line differs from \"%15s   %hu\\n\"");

    n = std::snprintf(expected, sizeof expected, "%s:%hu\n", address.c_str(), entry.port);
    length = format_plain_line(entry, line);
    require(length <= list_line_max, "plain line longer than list_line_max");
    require(
        std::string_view(line, length) == std::string_view(expected, static_cast<std::size_t>(n)),
        "plain line differs from \"%s:%hu\\n\"");

    unsigned char record[6];
    format_address_record(entry, record);
    const unsigned char want[6] = {entry.ip[0],
                                   entry.ip[1],
                                   entry.ip[2],
                                   entry.ip[3],
                                   static_cast<unsigned char>(entry.port >> 8),
                                   static_cast<unsigned char>(entry.port & 0xFF)};
    require(std::memcmp(record, want, 6) == 0, "address record differs");
}

std::string expected_detail_line(const server_entry& e, const std::string& address,
                                 colour_mode colours) {
    std::string line =
        address + ":" + std::to_string(e.port) + " \\hostport\\" + std::to_string(e.hostport);
    auto text = [&](const char* key, std::string_view value) {
        if (value.empty()) return;
        line += "\\";
        line += key;
        line += "\\";
        line += reference_clean_text(reinterpret_cast<const unsigned char*>(value.data()),
                                     value.size(), colours);
    };
    auto number = [&](const char* key, unsigned value) {
        line += "\\";
        line += key;
        line += "\\";
        line += std::to_string(value);
    };
    text("gamename", e.gamename);
    text("hostname", e.hostname);
    number("numplayers", e.numplayers);
    number("maxplayers", e.maxplayers);
    if (e.spectators != 0) number("spectators", e.spectators);
    number("password", e.password);
    text("mapname", e.mapname);
    text("gamemode", e.gamemode);
    text("gamemod", e.gamemod);
    text("gametype", e.gametype);
    line += "\n";
    return line;
}

byte_buffer detail_line_buffer;

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    std::vector<reference_entry> want = reference_walk(data, size).entries;
    static std::FILE* const stream = stand_in_stream();
    std::string expected_lines;
    std::size_t index = 0;

    std::uint32_t found = walk_server_list(data, size, [&](const server_entry& entry) {
        require(index < want.size(), "walk_server_list yielded a record the layout does not hold");
        check_entry(entry, want[index]);
        ++index;
        std::string address = dotted(entry.ip.data());
        require(ipv4_text(entry.ip).view() == address, "ipv4_text differs from \"%u.%u.%u.%u\"");
        check_list_formats(entry, address);
        for (colour_mode colours : {colour_mode::keep, colour_mode::filter}) {
            write_detail_line(entry, stream, colours, detail_line_buffer);
            expected_lines += expected_detail_line(entry, address, colours);
        }
    });
    require(found == want.size() && index == want.size(),
            "walk_server_list yielded another number of records than the layout holds");
    require(take_written(stream) == expected_lines, "detail line differs from the expected line");
    return 0;
}
