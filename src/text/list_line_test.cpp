// The list line forms and the address record, byte for byte and against
// printf's own formatting.
#include "text/list_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_servers.h"

namespace tarnpoll {
namespace {

using namespace std::string_literals;

server_entry server(ipv4_octets ip, std::uint16_t port) {
    return testing::make_server(ip, port, 9);
}

TEST(ListLines, AlignedPlainAndRecordForms) {
    struct line_case {
        server_entry entry;
        std::string aligned;
        std::string plain;
        std::string record;
    };
    const std::vector<line_case> cases = {
        {server({10, 0, 0, 1}, 1234), "       10.0.0.1   1234\n", "10.0.0.1:1234\n",
         "\x0a\x00\x00\x01\x04\xd2"s},
        {server({255, 255, 255, 255}, 65535), "255.255.255.255   65535\n",
         "255.255.255.255:65535\n", "\xff\xff\xff\xff\xff\xff"s},
        {server({127, 0, 0, 1}, 7778), "      127.0.0.1   7778\n", "127.0.0.1:7778\n",
         "\x7f\x00\x00\x01\x1e\x62"s},
        {server({0, 0, 0, 0}, 0), "        0.0.0.0   0\n", "0.0.0.0:0\n", "\0\0\0\0\0\0"s},
        {server({1, 22, 133, 4}, 255), "     1.22.133.4   255\n", "1.22.133.4:255\n",
         "\x01\x16\x85\x04\x00\xff"s},
        {server({192, 168, 200, 17}, 256), " 192.168.200.17   256\n", "192.168.200.17:256\n",
         "\xc0\xa8\xc8\x11\x01\x00"s},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.plain);
        char line[list_line_max];
        EXPECT_EQ(std::string(line, format_aligned_line(c.entry, line)), c.aligned);
        EXPECT_EQ(std::string(line, format_plain_line(c.entry, line)), c.plain);
        unsigned char record[6];
        format_address_record(c.entry, record);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 6), c.record);
    }
}

TEST(ListLines, AgreeWithPrintfForEveryOctetAndManyPorts) {
    // Every octet value in every position, with ports of every width.
    const std::uint16_t ports[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535};
    for (int v = 0; v < 256; ++v) {
        for (int position = 0; position < 4; ++position) {
            ipv4_octets ip{1, 1, 1, 1};
            ip[position] = static_cast<std::uint8_t>(v);
            const server_entry s = server(ip, ports[(v + position) % 10]);
            char address[16];
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
            char expected[64];
            char line[list_line_max];
            int n = std::snprintf(expected, sizeof expected, "%15s   %hu\n", address, s.port);
            ASSERT_EQ(std::string(line, format_aligned_line(s, line)), std::string(expected, n));
            n = std::snprintf(expected, sizeof expected, "%s:%hu\n", address, s.port);
            ASSERT_EQ(std::string(line, format_plain_line(s, line)), std::string(expected, n));
        }
    }
}

}  // namespace
}  // namespace tarnpoll
