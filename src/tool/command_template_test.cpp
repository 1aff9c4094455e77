// The #IP/#PORT substitution: which placeholders are replaced, the pieces
// kept as they are, the largest expansions, a template prepared again.
#include "tool/command_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/grow_buffer.h"
#include "protocol/record.h"
#include "support/test_servers.h"

namespace tarnpoll {
namespace {

server_entry server(ipv4_octets ip, std::uint16_t port) {
    return testing::make_server(ip, port, 1);  // the hostport is never used in a command
}

struct prepared_command {
    command_template prepared;
    explicit prepared_command(std::string_view text) { prepare_command_template(prepared, text); }
    ~prepared_command() { release_buffer(prepared.command); }
    prepared_command(const prepared_command&) = delete;
    prepared_command& operator=(const prepared_command&) = delete;
    std::string expand(const server_entry& entry) {
        return std::string(expand_command(prepared, entry.ip, entry.port));
    }
};

TEST(CommandTemplate, ReplacesTheFirstIpAndTheFirstPort) {
    struct template_case {
        std::string text;
        std::string command;  // for 1.2.3.4 port 7778
    };
    const std::vector<template_case> cases = {
        {"ping #IP", "ping 1.2.3.4"},
        {"connect #IP:#PORT now", "connect 1.2.3.4:7778 now"},
        {"x #PORT y #IP z", "x 7778 y 1.2.3.4 z"},
        {"a #IP b #IP", "a 1.2.3.4 b #IP"},
        {"run #IPX", "run 1.2.3.4X"},
        {"go #ip", "go #ip"},
        {"list", "list"},
        {"", ""},
        {"#IP", "1.2.3.4"},
        {"#PORT", "7778"},
        {"p=#PORT;", "p=7778;"},
        {"#IP#PORT", "1.2.3.47778"},
        {"#PORT#IP", "77781.2.3.4"},
        {"#PORT #PORT #IP #IP", "7778 #PORT 1.2.3.4 #IP"},
        {"#IP #IP #PORT #PORT", "1.2.3.4 #IP 7778 #PORT"},
        {"##IP##PORT#", "#1.2.3.4#7778#"},
        // "#IPORT" holds "#IP" but no "#PORT".
        {"#IPORT", "1.2.3.4ORT"},
        // Cutting a placeholder out makes no new one.
        {"#PO#IPRT", "#PO1.2.3.4RT"},
        {"#I#PORTP", "#I7778P"},
        {"#Ip #iP #port #Port", "#Ip #iP #port #Port"},
    };
    const server_entry s = server({1, 2, 3, 4}, 7778);
    for (const template_case& c : cases) {
        SCOPED_TRACE(c.text);
        prepared_command command(c.text);
        EXPECT_EQ(command.expand(s), c.command);
        // The same template again gives the same command.
        EXPECT_EQ(command.expand(s), c.command);
    }
}

TEST(CommandTemplate, EveryServerGetsItsOwnAddressAndPort) {
    struct server_case {
        server_entry entry;
        std::string command;
    };
    // Longest first, so that a shorter command must not keep any of it.
    const std::vector<server_case> servers = {
        {server({255, 255, 255, 255}, 65535), "[255.255.255.255]:65535/"},
        {server({1, 2, 3, 4}, 7778), "[1.2.3.4]:7778/"},
        {server({0, 0, 0, 0}, 0), "[0.0.0.0]:0/"},
        {server({10, 0, 0, 1}, 80), "[10.0.0.1]:80/"},
        {server({192, 168, 200, 17}, 27960), "[192.168.200.17]:27960/"},
    };
    prepared_command command("[#IP]:#PORT/");
    for (const server_case& c : servers) EXPECT_EQ(command.expand(c.entry), c.command);

    // The largest expansions fit the buffer given to the shortest templates.
    const server_entry widest = server({255, 255, 255, 255}, 65535);
    for (const char* text : {"#IP", "#PORT", "#IP#PORT", "#PORT#IP", "#IP#IP#IP"}) {
        SCOPED_TRACE(text);
        prepared_command small(text);
        std::string expanded = small.expand(widest);
        EXPECT_LT(expanded.size(), small.prepared.command.capacity);
    }
}

// An address held as text, longer than any IPv4 one, grows the buffer: the
// recorder's events carry theirs so.
TEST(CommandTemplate, AnAddressAsTextOfAnyLength) {
    prepared_command command("ping -c1 #IP # port #PORT");
    EXPECT_EQ(expand_command(command.prepared, "192.0.2.1", 7777),
              "ping -c1 192.0.2.1 # port 7777");
    const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
    EXPECT_EQ(expand_command(command.prepared, longest, 65535),
              "ping -c1 " + longest + " # port 65535");
    EXPECT_EQ(command.expand(server({1, 2, 3, 4}, 5)), "ping -c1 1.2.3.4 # port 5");
}

TEST(CommandTemplate, APreparedTemplateCanBePreparedAgain) {
    // A second -r replaces the first, longer or shorter, in the same buffer.
    const server_entry s = server({1, 2, 3, 4}, 7778);
    command_template prepared;
    prepare_command_template(prepared, "short #IP");
    EXPECT_EQ(expand_command(prepared, s.ip, s.port), "short 1.2.3.4");
    const std::string longer = "a much longer template #PORT and then #IP " + std::string(500, 'z');
    prepare_command_template(prepared, longer);
    EXPECT_EQ(expand_command(prepared, s.ip, s.port),
              "a much longer template 7778 and then 1.2.3.4 " + std::string(500, 'z'));
    prepare_command_template(prepared, "plain");
    EXPECT_EQ(expand_command(prepared, s.ip, s.port), "plain");
    release_buffer(prepared.command);
}

}  // namespace
}  // namespace tarnpoll
