// The Host names serve answers for, and the rate of requests an address
// may make: the cases a DNS rebinding or a mistyped setting would meet.
#include <gtest/gtest.h>

#include "serving/allowed_hosts.h"
#include "serving/rate_limit.h"

namespace tarnpoll::watch {
namespace {

TEST(allowed_hosts, by_default_the_listening_address_and_localhost) {
    struct {
        std::vector<std::string> names;
        std::string listen;
        std::string host;  // "-": no Host field
        bool allowed;
    } cases[] = {
        {{}, "127.0.0.1", "127.0.0.1:8080", true},
        {{}, "127.0.0.1", "localhost:8080", true},
        {{}, "127.0.0.1", "LOCALHOST.", true},
        {{}, "127.0.0.1", "-", true},
        // A name of someone else's, pointed at this address.
        {{}, "127.0.0.1", "rebind.attacker.example:8080", false},
        {{}, "127.0.0.1", "127.0.0.2", false},
        {{}, "::1", "[::1]:8080", true},
        {{}, "::1", "::1", false},  // an IPv6 address needs its brackets
        // Every address: any address written as one, names only if given.
        {{}, "0.0.0.0", "192.0.2.7:8080", true},
        {{}, "0.0.0.0", "[2001:db8::7]", true},
        {{}, "0.0.0.0", "watch.example.net", false},
        {{"watch.example.net"}, "0.0.0.0", "Watch.Example.Net:443", true},
        {{"watch.example.net"}, "0.0.0.0", "localhost", false},
        {{"watch.example.net"}, "0.0.0.0", "watch.example.net.evil", false},
        {{"*"}, "127.0.0.1", "anything.example", true},
        {{}, "127.0.0.1", "local host", false},
        {{}, "127.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        allowed_hosts hosts(c.names, c.listen);
        const std::string* field = c.host == "-" ? nullptr : &c.host;
        EXPECT_EQ(hosts.allows(field), c.allowed) << c.listen << " " << c.host;
    }
}

TEST(rate_limit, a_burst_of_twice_the_rate_then_the_rate) {
    rate_limit off(0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(off.take("192.0.2.1", 0));

    rate_limit limit(5);
    int taken = 0;
    for (int i = 0; i < 20; ++i) taken += limit.take("192.0.2.1", 100.0) ? 1 : 0;
    EXPECT_EQ(taken, 10);
    // Another address has a bucket of its own.
    EXPECT_TRUE(limit.take("192.0.2.2", 100.0));
    // A second later, five more.
    taken = 0;
    for (int i = 0; i < 20; ++i) taken += limit.take("192.0.2.1", 101.0) ? 1 : 0;
    EXPECT_EQ(taken, 5);
    // Forgotten once full again, and full when it comes back.
    limit.forget_idle(200.0);
    taken = 0;
    for (int i = 0; i < 20; ++i) taken += limit.take("192.0.2.1", 200.0) ? 1 : 0;
    EXPECT_EQ(taken, 10);
}

}  // namespace
}  // namespace tarnpoll::watch
